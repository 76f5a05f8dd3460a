// Cell: a view of one cell of a sheet.
//
// Every member takes a shared borrow and only the cell's own lock, never the
// sheet's.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "binding/classes.h"
#include "binding/structs/cell_fields.h"
#include "workbook/letters.h"
#include "workbook/structs/sheet_edit.h"

namespace binding {

namespace {

using workbook::Cell;
using workbook::CellValue;
using workbook::ValueKind;

using cell_fields::make_optional_str;

// Copies what read() returns out of the cell under its read lock.
template <typename F>
auto read_field(PyObject* self, F&& read) {
  return cell_fields::read_field<PyCell>(self, std::forward<F>(read));
}

// Runs change() on the cell under its write lock.
template <typename F>
void write_cell(PyObject* self, F&& change) {
  PyCell* cell = check_cell(self);
  SharedBorrow borrow(cell->borrow);
  workbook::WriteLock<Cell> lock(cell->native());
  change(*lock);
}

// SECTION: getters only this class has (the shared ones are in
// cell_fields.h)

PyObject* get_hidden_value(PyObject* self) {
  return make_optional_str(
      read_field(self, [](const Cell& c) { return c.hidden_value(); }));
}

// SECTION: settable attributes (converted under the name `value` first)

void set_value(PyObject* self, PyObject* value) {
  std::string text = convert_arg<Text>("value", value);
  write_cell(self, [&](Cell& c) { workbook::replace_value_from_text(c, text); });
}

void set_formula(PyObject* self, PyObject* value) {
  std::string text = convert_arg<Text>("value", value);
  write_cell(self, [&](Cell& c) {
    c.set_formula(std::move(text));
    c.set_data_type("f");
  });
}

void set_style(PyObject* self, PyObject* value) {
  std::string text = convert_arg<Text>("value", value);
  write_cell(self, [&](Cell& c) { c.set_style_id(std::move(text)); });
}

void set_hidden_value(PyObject* self, PyObject* value) {
  std::string text = convert_arg<Text>("value", value);
  write_cell(self, [&](Cell& c) { c.set_hidden_value(std::move(text)); });
}

// SECTION: typed value setters

constexpr Param kValue[] = {{"value"}};

// Parses, checks and borrows self, converts `value` by Kind, then stores it.
template <typename Kind>
PyObject* set_typed(const char* full_name, PyObject* self, const FastArgs& in) {
  Args args = parse_fast(full_name, kValue, in);
  PyCell* cell = check_cell(self);
  SharedBorrow borrow(cell->borrow);
  CellValue value(std::in_place_type<typename Kind::type>, args.get<Kind>(0));
  {
    workbook::WriteLock<Cell> lock(cell->native());
    workbook::replace_value(*lock, std::move(value));
  }
  return make_none();
}

PyObject* set_value_bool(PyObject* self, const FastArgs& in) {
  return set_typed<Bool>("Cell.set_value_bool()", self, in);
}

PyObject* set_value_number(PyObject* self, const FastArgs& in) {
  return set_typed<Float>("Cell.set_value_number()", self, in);
}

PyObject* set_value_integer(PyObject* self, const FastArgs& in) {
  return set_typed<Int32>("Cell.set_value_integer()", self, in);
}

PyObject* set_value_datetime(PyObject* self, const FastArgs& in) {
  return set_typed<NaiveDateTime>("Cell.set_value_datetime()", self, in);
}

// SECTION: slots

PyObject* repr(PyObject* self) {
  workbook::Coordinate at =
      read_field(self, [](const Cell& c) { return c.coordinate; });
  return make_str("Cell, Coords: " + workbook::format_coordinate(at));
}

PyMethodDef kMethods[] = {
    method<set_value_bool>("set_value_bool", "set_value_bool($self, value)\n--\n\n"),
    method<set_value_number>("set_value_number",
                             "set_value_number($self, value)\n--\n\n"),
    method<set_value_integer>("set_value_integer",
                              "set_value_integer($self, value)\n--\n\n"),
    method<set_value_datetime>("set_value_datetime",
                               "set_value_datetime($self, value)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<cell_fields::get_row<PyCell>>("row"),
    getter<cell_fields::get_column<PyCell>>("column"),
    getter<cell_fields::get_letter<PyCell>>("letter"),
    attribute<cell_fields::get_value<PyCell>, set_value>("value"),
    attribute<cell_fields::get_formula<PyCell>, set_formula>("formula"),
    attribute<cell_fields::get_style<PyCell>, set_style>("style"),
    getter<cell_fields::get_data_type<PyCell>>("data_type"),
    attribute<get_hidden_value, set_hidden_value>("hidden_value"),
    getter<cell_fields::is_formula<PyCell>>("is_formula"),
    getter<cell_fields::is_value<PyCell, ValueKind::kEmpty>>("is_value_empty"),
    getter<cell_fields::is_value<PyCell, ValueKind::kNumber>>(
        "is_value_numeric"),
    getter<cell_fields::is_value<PyCell, ValueKind::kInteger>>(
        "is_value_integer"),
    getter<cell_fields::is_value<PyCell, ValueKind::kBool>>("is_value_bool"),
    getter<cell_fields::is_value<PyCell, ValueKind::kDateTime>>(
        "is_value_datetime"),
    kGetSetsEnd,
};

PyTypeObject* cached_type = nullptr;

}  // namespace

PyTypeObject* build_type_object_cell() {
  ClassSpec spec;
  spec.name = "quorvel.Cell";
  spec.basicsize = sizeof(PyCell);
  spec.repr = repr_entry<repr>;
  spec.dealloc = dealloc_object<PyCell>;
  spec.methods = kMethods;
  spec.getsets = kGetSets;
  return build_class(spec);
}

PyTypeObject* type_object_cell() {
  return lazy_class(cached_type, build_type_object_cell);
}

PyCell* check_cell(PyObject* obj) {
  return check_object<PyCell>(obj, type_object_cell, "Cell");
}

PyObject* new_py_cell(workbook::CellRef cell) {
  return new_object<PyCell>(type_object_cell, "Cell", std::move(cell));
}

}  // namespace binding
