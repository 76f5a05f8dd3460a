// ReadableSheet: a read-only view of one of a finder's private sheets.
//
// The searches and get_cells_by_range read all their arguments, then release
// the interpreter lock before they take the sheet's read lock, and take it
// back after the sheet's lock is gone, so other Python threads run during a
// long search. The getters, get_value_cell and __repr__ keep it. The members
// it shares with Sheet are in sheet_search.h.
#include <string>
#include <vector>

#include "binding/classes.h"
#include "binding/readable_support.h"
#include "binding/readers.h"
#include "binding/structs/sheet_search.h"
#include "workbook/boundary.h"
#include "workbook/query.h"
#include "workbook/search.h"

namespace binding {

namespace {

using workbook::Sheet;
using sheet_search::search;

// SECTION: searches only this class has (the shared ones are in
// sheet_search.h)

// One lookup of the key, no scan.
constexpr Decl kFindCellByCoords{"find_cell_by_coords", {{"row"}, {"col"}}};
PyObject* find_cell_by_coords(PyReadableSheet* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  return search(self, [&](const Sheet& s) {
    auto it = s.cells.map.find(workbook::Coordinate{row, col});
    return it == s.cells.map.end() ? nullptr : &it->second;
  });
}

constexpr Decl kFindValuesByColRows{"find_values_by_col_rows",
                                    {{"col"}, {"rows"}}};
PyObject* find_values_by_col_rows(PyReadableSheet* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint16_t col = args.get<Column>(0);
  std::vector<std::uint32_t> rows = args.get<RowList>(1);
  return search(self, [&](const Sheet& s) {
    std::vector<const workbook::CellRef*> list =
        workbook::map_order_cells(s.cells);
    return workbook::find_values_by_col_rows(col, rows, list);
  });
}

constexpr Decl kFindValuesByRowCols{"find_values_by_row_cols",
                                    {{"row"}, {"cols"}}};
PyObject* find_values_by_row_cols(PyReadableSheet* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::vector<std::uint16_t> cols = args.get<ColumnList>(1);
  return search(self, [&](const Sheet& s) {
    std::vector<const workbook::CellRef*> list =
        workbook::map_order_cells(s.cells);
    return workbook::find_values_by_row_cols(row, cols, list);
  });
}

// SECTION: slots

PyObject* repr(PyReadableSheet* self) {
  std::string text = repr_class_name(as_py(self));
  SharedBorrow borrow(self->borrow);
  text += read_native(self, [](const Sheet& s) {
    return " (" + s.name + ") cells: " + std::to_string(s.cells.map.size());
  });
  return make_str(text);
}

using Readable = PyReadableSheet;
namespace shared = sheet_search;

PyMethodDef kMethods[] = {
    method<Readable, shared::kGetValueCell, shared::get_value_cell<Readable>>(),
    method<Readable, shared::kGetCellsByRange,
           shared::get_cells_by_range<Readable>>(),
    method<Readable, shared::kFindCellByRegex,
           shared::find_cell_by_regex<Readable>>(),
    method<Readable, shared::kFindCellByStr,
           shared::find_cell_by_str<Readable>>(),
    method<Readable, kFindCellByCoords, find_cell_by_coords>(),
    method<Readable, shared::kFindCellByLetter,
           shared::find_cell_by_letter<Readable>>(),
    method<Readable, shared::kFindCellsByRegex,
           shared::find_cells_by_regex<Readable>>(),
    method<Readable, shared::kFindCellsByStr,
           shared::find_cells_by_str<Readable>>(),
    method<Readable, shared::kFindCellsForRowsByRegex,
           shared::find_cells_for_rows_by_regex<Readable>>(),
    method<Readable, shared::kFindCellsForColsByRegex,
           shared::find_cells_for_cols_by_regex<Readable>>(),
    method<Readable, shared::kFindCellsMultiRegex,
           shared::find_cells_multi_regex<Readable>>(),
    method<Readable, shared::kFindCellsBetweenRegex,
           shared::find_cells_between_regex<Readable>>(),
    method<Readable, shared::kFindCellsRangeRows,
           shared::find_cells_range_rows<Readable>>(),
    method<Readable, shared::kFindCellsRangeCols,
           shared::find_cells_range_cols<Readable>>(),
    method<Readable, kFindValuesByColRows, find_values_by_col_rows>(),
    method<Readable, kFindValuesByRowCols, find_values_by_row_cols>(),
    method<Readable, shared::kFindValueByCoords,
           shared::find_value_by_coords<Readable>>(),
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
