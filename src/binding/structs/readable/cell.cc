// ReadableCell: a read-only view of one cell of a finder's sheet, or of a
// cell read for one find_* call. Nothing in the submodule writes these
// cells, so a view shows the same data for its whole life. Its getters are
// the ones Cell has too, in cell_fields.h.
#include <string>

#include "binding/classes.h"
#include "binding/readable_support.h"
#include "binding/structs/cell_fields.h"
#include "workbook/letters.h"

namespace binding {

namespace {

using workbook::Cell;
using workbook::ValueKind;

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
    getter<cell_fields::get_row<PyReadableCell>>("row"),
    getter<cell_fields::get_column<PyReadableCell>>("column"),
    getter<cell_fields::get_letter<PyReadableCell>>("letter"),
    getter<cell_fields::get_value<PyReadableCell>>("value"),
    getter<cell_fields::get_formula<PyReadableCell>>("formula"),
    getter<cell_fields::get_style<PyReadableCell>>("style"),
    getter<cell_fields::get_data_type<PyReadableCell>>("data_type"),
    getter<cell_fields::is_formula<PyReadableCell>>("is_formula"),
    getter<cell_fields::is_value<PyReadableCell, ValueKind::kEmpty>>(
        "is_value_empty"),
    getter<cell_fields::is_value<PyReadableCell, ValueKind::kNumber>>(
        "is_value_numeric"),
    getter<cell_fields::is_value<PyReadableCell, ValueKind::kInteger>>(
        "is_value_integer"),
    getter<cell_fields::is_value<PyReadableCell, ValueKind::kBool>>(
        "is_value_bool"),
    getter<cell_fields::is_value<PyReadableCell, ValueKind::kDateTime>>(
        "is_value_datetime"),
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
