// The fifteen find_* functions of the submodule readable: the cell searches
// over a list of cells that the caller passes, in the caller's order.
//
// Each reads its arguments with the interpreter lock held, `cells` last
// (a ReadableCell item shares its cell, any other item is read into a new
// one), then releases the lock for the search and takes it back before the
// results become ReadableCell objects or texts.
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "allow_threads.h"
#include "args.h"
#include "classes.h"
#include "readable_functions.h"
#include "readers.h"
#include "results.h"
#include "workbook/search/boundary.h"
#include "workbook/search/search.h"

namespace binding {

namespace {

using workbook::CellList;
using workbook::CellRef;

// The body of every find_* function: Find(arguments..., list) over the cells
// of `cells` (the last argument, already checked to be a list). Reads the
// cells with the interpreter lock held, searches without it and makes the
// result once it is back. The found handles point into `list`, which
// outlives the result's making.
template <auto Find>
constexpr auto kOverCells = [](auto... args) {
  auto given = std::forward_as_tuple(args...);
  constexpr std::size_t kLast = sizeof...(args) - 1;
  std::vector<CellRef> cells = read_cell_list(std::get<kLast>(given));
  const std::vector<const CellRef*> list = workbook::cell_list(cells);
  auto found = released([&] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Find(std::get<I>(given)..., CellList(list));
    }(std::make_index_sequence<kLast>());
  });
  return to_python<PyReadableCell>(std::move(found), {});
};

constexpr Borrow kNone = Borrow::kNone;

constexpr Member<kNone, Row, Column, List> kFindCellByCoords{
    "find_cell_by_coords", {"row", "col", "cells"}};
constexpr auto kFindValueByCoords =
    renamed(kFindCellByCoords, "find_value_by_coords");
constexpr Member<kNone, Text, List> kFindCellByRegex{"find_cell_by_regex",
                                                     {"regex", "cells"}};
constexpr auto kFindCellsByRegex =
    renamed(kFindCellByRegex, "find_cells_by_regex");
constexpr Member<kNone, Text, List> kFindCellByStr{"find_cell_by_str",
                                                   {"value", "cells"}};
constexpr auto kFindCellsByStr = renamed(kFindCellByStr, "find_cells_by_str");
constexpr Member<kNone, Text, List> kFindCellByLetter{"find_cell_by_letter",
                                                      {"letter", "cells"}};
constexpr Member<kNone, Text, Column, List> kFindCellsForRowsByRegex{
    "find_cells_for_rows_by_regex", {"regex", "col_stop", "cells"}};
constexpr Member<kNone, Text, Row, List> kFindCellsForColsByRegex{
    "find_cells_for_cols_by_regex", {"regex", "row_stop", "cells"}};
constexpr Member<kNone, Text, Text, List> kFindCellsMultiRegex{
    "find_cells_multi_regex", {"before_regex", "after_regex", "cells"}};
constexpr auto kFindCellsBetweenRegex =
    renamed(kFindCellsMultiRegex, "find_cells_between_regex");
constexpr Member<kNone, Row, Row, List> kFindCellsRangeRows{
    "find_cells_range_rows", {"start_row", "end_row", "cells"}};
constexpr Member<kNone, Column, Column, List> kFindCellsRangeCols{
    "find_cells_range_cols", {"start_col", "end_col", "cells"}};
constexpr Member<kNone, Column, RowList, List> kFindValuesByColRows{
    "find_values_by_col_rows", {"col", "rows", "cells"}};
constexpr Member<kNone, Row, ColumnList, List> kFindValuesByRowCols{
    "find_values_by_row_cols", {"row", "cols", "cells"}};

template <const auto& M, auto Find>
PyMethodDef over_cells() {
  return function<M, kOverCells<Find>>();
}

namespace wb = workbook;

// Static: the functions keep pointing at their definitions.
PyMethodDef kFunctions[] = {
    over_cells<kFindCellByCoords, wb::find_cell_by_coords>(),
    over_cells<kFindValueByCoords, wb::find_value_by_coords>(),
    over_cells<kFindCellByRegex, wb::find_cell_by_regex>(),
    over_cells<kFindCellByStr, wb::find_cell_by_str>(),
    over_cells<kFindCellByLetter, wb::find_cell_by_letter>(),
    over_cells<kFindCellsByRegex, wb::find_cells_by_regex>(),
    over_cells<kFindCellsByStr, wb::find_cells_by_str>(),
    over_cells<kFindCellsForRowsByRegex, wb::find_cells_for_rows_by_regex>(),
    over_cells<kFindCellsForColsByRegex, wb::find_cells_for_cols_by_regex>(),
    over_cells<kFindCellsMultiRegex, wb::find_cells_multi_regex>(),
    over_cells<kFindCellsBetweenRegex, wb::find_cells_between_regex>(),
    over_cells<kFindCellsRangeRows, wb::find_cells_range_rows>(),
    over_cells<kFindCellsRangeCols, wb::find_cells_range_cols>(),
    over_cells<kFindValuesByColRows, wb::find_values_by_col_rows>(),
    over_cells<kFindValuesByRowCols, wb::find_values_by_row_cols>(),
};

}  // namespace

const std::vector<PyMethodDef*>& readable_function_defs() {
  static const std::vector<PyMethodDef*> defs = [] {
    std::vector<PyMethodDef*> out = {&kCreateFinderDef};
    for (PyMethodDef& def : kFunctions) out.push_back(&def);
    return out;
  }();
  return defs;
}

}  // namespace binding
