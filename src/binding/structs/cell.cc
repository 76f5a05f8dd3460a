// Cell: one cell of a sheet.
#include "binding/classes.h"

namespace binding {

namespace {

PyTypeObject* cached_type = nullptr;

}  // namespace

PyTypeObject* build_type_object_cell() {
  ClassSpec spec;
  spec.name = "quorvel.Cell";
  spec.basicsize = sizeof(PyCell);
  spec.dealloc = dealloc_object<PyCell>;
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
