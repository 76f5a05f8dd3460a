// ReadableCell: a read-only view of one cell of a finder's sheet, or of a
// cell read for one find_* call. Nothing in the submodule writes these
// cells, so a view shows the same data for its whole life.
#include <string>

#include "binding/classes.h"
#include "binding/readable_support.h"
#include "workbook/letters.h"

namespace binding {

namespace {

using workbook::Cell;
using workbook::ValueKind;

// Copies what read() gives out under the cell's read lock.
template <typename F>
auto read_field(PyObject* self, F&& read) {
  PyReadableCell* cell = check_readable_cell(self);
  SharedBorrow borrow(cell->borrow);
  workbook::ReadLock<Cell> lock(cell->native());
  return read(*lock);
}

PyObject* get_row(PyObject* self) {
  return make_uint(read_field(self, [](const Cell& c) { return c.coordinate.row; }));
}

PyObject* get_column(PyObject* self) {
  return make_uint(
      read_field(self, [](const Cell& c) { return c.coordinate.column; }));
}

PyObject* get_letter(PyObject* self) {
  return make_str(read_field(
      self, [](const Cell& c) { return workbook::letter_reference(c.coordinate); }));
}

PyObject* get_value(PyObject* self) {
  return make_str(
      read_field(self, [](const Cell& c) { return workbook::value_to_text(c.value); }));
}

PyObject* optional_str(const std::optional<std::string>& text) {
  return text ? make_str(*text) : make_none();
}

PyObject* get_formula(PyObject* self) {
  return optional_str(read_field(self, [](const Cell& c) { return c.formula(); }));
}

PyObject* get_style(PyObject* self) {
  return optional_str(read_field(self, [](const Cell& c) { return c.style_id(); }));
}

PyObject* get_data_type(PyObject* self) {
  return make_str(
      read_field(self, [](const Cell& c) { return std::string(c.data_type()); }));
}

PyObject* is_formula(PyObject* self) {
  return make_bool(read_field(self, [](const Cell& c) {
    return c.formula().has_value() && c.data_type() == "f";
  }));
}

template <ValueKind Kind>
PyObject* is_value(PyObject* self) {
  return make_bool(read_field(
      self, [](const Cell& c) { return workbook::value_kind(c.value) == Kind; }));
}

PyObject* repr(PyObject* self) {
  PyReadableCell* cell = check_readable_cell(self);
  std::string text = repr_class_name(self);
  SharedBorrow borrow(cell->borrow);
  workbook::Coordinate at;
  {
    workbook::ReadLock<Cell> lock(cell->native());
    at = lock->coordinate;
  }
  text += ", Coords: ";
  text += workbook::format_coordinate(at);
  return make_str(text);
}

PyGetSetDef kGetSets[] = {
    getter<get_row>("row"),
    getter<get_column>("column"),
    getter<get_letter>("letter"),
    getter<get_value>("value"),
    getter<get_formula>("formula"),
    getter<get_style>("style"),
    getter<get_data_type>("data_type"),
    getter<is_formula>("is_formula"),
    getter<is_value<ValueKind::kEmpty>>("is_value_empty"),
    getter<is_value<ValueKind::kNumber>>("is_value_numeric"),
    getter<is_value<ValueKind::kInteger>>("is_value_integer"),
    getter<is_value<ValueKind::kBool>>("is_value_bool"),
    getter<is_value<ValueKind::kDateTime>>("is_value_datetime"),
    kGetSetsEnd,
};

PyTypeObject* cached_type = nullptr;

}  // namespace

PyTypeObject* build_type_object_readable_cell() {
  ClassSpec spec;
  spec.name = "quorvel.readable.ReadableCell";
  spec.basicsize = sizeof(PyReadableCell);
  spec.repr = repr_entry<repr>;
  spec.dealloc = dealloc_object<PyReadableCell>;
  spec.getsets = kGetSets;
  return build_class(spec);
}

PyTypeObject* type_object_readable_cell() {
  return lazy_class(cached_type, build_type_object_readable_cell);
}

PyReadableCell* check_readable_cell(PyObject* obj) {
  return check_object<PyReadableCell>(obj, type_object_readable_cell,
                                      "ReadableCell");
}

PyObject* new_py_readable_cell(workbook::CellRef cell) {
  return new_object<PyReadableCell>(type_object_readable_cell, "ReadableCell",
                                    std::move(cell));
}

}  // namespace binding
