// ReadableSheet: a read-only view of one of a finder's private sheets.
//
// The searches and get_cells_by_range read all their arguments, then release
// the interpreter lock before they take the sheet's read lock, and take it
// back after the sheet's lock is gone, so other Python threads run during a
// long search. The getters, get_value_cell and __repr__ keep it. The members
// it shares with Sheet are in sheet_members.h.
#include <string>

#include "classes.h"
#include "readers.h"
#include "structs/sheet_members.h"
#include "workbook/query.h"
#include "workbook/search/search.h"

namespace binding {

namespace {

using Readable = PyReadableSheet;
namespace shared = sheet_members;
using shared::entry;
using shared::kSearch;
using shared::SheetMember;
namespace wb = workbook;

// SECTION: searches only this class has (the shared ones are in
// sheet_members.h)

// One lookup of the key, no scan.
constexpr SheetMember<kSearch<&wb::sheet_find_cell_by_coords>, Row, Column>
    kFindCellByCoords{"find_cell_by_coords", {"row", "col"}};
constexpr SheetMember<kSearch<&wb::sheet_find_values_by_col_rows>, Column,
                      RowList>
    kFindValuesByColRows{"find_values_by_col_rows", {"col", "rows"}};
constexpr SheetMember<kSearch<&wb::sheet_find_values_by_row_cols>, Row,
                      ColumnList>
    kFindValuesByRowCols{"find_values_by_row_cols", {"row", "cols"}};

// SECTION: slots

PyObject* repr(Readable* self) {
  return class_name_repr(self, [](const workbook::Sheet& s) {
    return " (" + s.name +
           ") cells: " + std::to_string(workbook::sheet_cell_count(s));
  });
}

PyMethodDef kMethods[] = {
    entry<Readable, shared::kGetValueCell>(),
    entry<Readable, shared::kGetCellsByRange>(),
    entry<Readable, shared::kFindCellByRegex>(),
    entry<Readable, shared::kFindCellByStr>(),
    entry<Readable, kFindCellByCoords>(),
    entry<Readable, shared::kFindCellByLetter>(),
    entry<Readable, shared::kFindCellsByRegex>(),
    entry<Readable, shared::kFindCellsByStr>(),
    entry<Readable, shared::kFindCellsForRowsByRegex>(),
    entry<Readable, shared::kFindCellsForColsByRegex>(),
    entry<Readable, shared::kFindCellsMultiRegex>(),
    entry<Readable, shared::kFindCellsBetweenRegex>(),
    entry<Readable, shared::kFindCellsRangeRows>(),
    entry<Readable, shared::kFindCellsRangeCols>(),
    entry<Readable, kFindValuesByColRows>(),
    entry<Readable, kFindValuesByRowCols>(),
    entry<Readable, shared::kFindValueByCoords>(),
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
  return class_spec<PyReadableSheet, repr>(kMethods, kGetSets);
}

}  // namespace binding
