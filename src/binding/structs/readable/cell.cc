// ReadableCell: a read-only view of one cell of a finder's sheet, or of a
// cell read for one find_* call. Nothing in the submodule writes these
// cells, so a view shows the same data for its whole life. Its getters are
// the ones Cell has too, in cell_fields.h.
#include <string>

#include "binding/classes.h"
#include "binding/allow_threads.h"
#include "binding/structs/cell_fields.h"
#include "workbook/letters.h"

namespace binding {

namespace {

using workbook::Cell;
using workbook::ValueKind;

PyObject* repr(PyReadableCell* self) {
  std::string text = repr_class_name(as_py(self));
  SharedBorrow borrow(self->borrow);
  workbook::Coordinate at =
      read_native(self, [](const Cell& c) { return c.coordinate; });
  text += ", Coords: ";
  text += workbook::format_coordinate(at);
  return make_str(text);
}

using Readable = PyReadableCell;
namespace fields = cell_fields;

PyGetSetDef kGetSets[] = {
    getter<Readable, fields::get_row<Readable>>("row"),
    getter<Readable, fields::get_column<Readable>>("column"),
    getter<Readable, fields::get_letter<Readable>>("letter"),
    getter<Readable, fields::get_value<Readable>>("value"),
    getter<Readable, fields::get_formula<Readable>>("formula"),
    getter<Readable, fields::get_style<Readable>>("style"),
    getter<Readable, fields::get_data_type<Readable>>("data_type"),
    getter<Readable, fields::is_formula<Readable>>("is_formula"),
    getter<Readable, fields::is_value<Readable, ValueKind::kEmpty>>(
        "is_value_empty"),
    getter<Readable, fields::is_value<Readable, ValueKind::kNumber>>(
        "is_value_numeric"),
    getter<Readable, fields::is_value<Readable, ValueKind::kInteger>>(
        "is_value_integer"),
    getter<Readable, fields::is_value<Readable, ValueKind::kBool>>(
        "is_value_bool"),
    getter<Readable, fields::is_value<Readable, ValueKind::kDateTime>>(
        "is_value_datetime"),
    kGetSetsEnd,
};

}  // namespace

ClassSpec PyReadableCell::spec() {
  return {.repr = repr_entry<PyReadableCell, repr>, .getsets = kGetSets};
}

}  // namespace binding
