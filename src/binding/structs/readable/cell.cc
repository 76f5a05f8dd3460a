// ReadableCell: a read-only view of one cell of a finder's sheet, or of a
// cell read for one find_* call. Nothing in the submodule writes these
// cells, so a view shows the same data for its whole life. Its getters are
// the ones Cell has too, in cell_fields.h.
#include <string>

#include "classes.h"
#include "structs/cell_fields.h"
#include "workbook/letters.h"

namespace binding {

namespace {

using workbook::Cell;

PyObject* repr(PyReadableCell* self) {
  return class_name_repr(self, [](const Cell& c) {
    return ", Coords: " + workbook::format_coordinate(c.coordinate);
  });
}

}  // namespace

ClassSpec PyReadableCell::spec() {
  return class_spec<PyReadableCell, repr>(
      nullptr, cell_fields::attributes<PyReadableCell>());
}

}  // namespace binding
