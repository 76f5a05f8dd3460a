// ReadableSheet: a read-only view of one of a finder's private sheets.
//
// The searches and get_cells_by_range read all their arguments, then release
// the interpreter lock before they take the sheet's read lock, and take it
// back after the sheet's lock is gone, so other Python threads run during a
// long search. The getters, get_value_cell and __repr__ keep it. The members
// it shares with Sheet are in sheet_members.h.
#include <string>

#include "binding/classes.h"
#include "binding/readers.h"
#include "binding/structs/sheet_members.h"
#include "workbook/query.h"
#include "workbook/search.h"

namespace binding {

namespace {

using Readable = PyReadableSheet;
namespace shared = sheet_members;
using shared::kSearch;
using shared::kShared;

// SECTION: searches only this class has (the shared ones are in
// sheet_members.h)

// One lookup of the key, no scan.
constexpr Member<kShared, Row, Column> kFindCellByCoords{"find_cell_by_coords",
                                                         {"row", "col"}};
constexpr Member<kShared, Column, RowList> kFindValuesByColRows{
    "find_values_by_col_rows", {"col", "rows"}};
constexpr Member<kShared, Row, ColumnList> kFindValuesByRowCols{
    "find_values_by_row_cols", {"row", "cols"}};

// SECTION: slots

PyObject* repr(Readable* self) {
  std::string text = repr_class_name(as_py(self));
  SharedBorrow borrow(self->borrow);
  text += read_native(self, [](const workbook::Sheet& s) {
    return " (" + s.name +
           ") cells: " + std::to_string(workbook::sheet_cell_count(s));
  });
  return make_str(text);
}

PyMethodDef kMethods[] = {
    shared::get_value_cell<Readable>(),
    shared::get_cells_by_range<Readable>(),
    shared::find_cell_by_regex<Readable>(),
    shared::find_cell_by_str<Readable>(),
    method<Readable, kFindCellByCoords,
           kSearch<&workbook::sheet_find_cell_by_coords>>(),
    shared::find_cell_by_letter<Readable>(),
    shared::find_cells_by_regex<Readable>(),
    shared::find_cells_by_str<Readable>(),
    shared::find_cells_for_rows_by_regex<Readable>(),
    shared::find_cells_for_cols_by_regex<Readable>(),
    shared::find_cells_multi_regex<Readable>(),
    shared::find_cells_between_regex<Readable>(),
    shared::find_cells_range_rows<Readable>(),
    shared::find_cells_range_cols<Readable>(),
    method<Readable, kFindValuesByColRows,
           kSearch<&workbook::sheet_find_values_by_col_rows>>(),
    method<Readable, kFindValuesByRowCols,
           kSearch<&workbook::sheet_find_values_by_row_cols>>(),
    shared::find_value_by_coords<Readable>(),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<Readable, shared::get_name<Readable>>("name"),
    getter<Readable, shared::get_sheet_state<Readable>>("sheet_state"),
    getter<Readable, shared::get_max_row<Readable>>("max_row"),
    getter<Readable, shared::get_max_column<Readable>>("max_column"),
    getter<Readable, shared::get_cells<Readable>>("cells"),
    getter<Readable, shared::get_merge_cells<Readable>>("merge_cells"),
    kGetSetsEnd,
};

}  // namespace

ClassSpec PyReadableSheet::spec() {
  return {.repr = repr_entry<PyReadableSheet, repr>,
          .methods = kMethods,
          .getsets = kGetSets};
}

}  // namespace binding
