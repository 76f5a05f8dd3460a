// The fifteen find_* functions of the submodule readable: the cell searches
// over a list of cells that the caller passes, in the caller's order.
//
// Each reads its arguments with the interpreter lock held, `cells` last
// (a ReadableCell item shares its cell, any other item is read into a new
// one), then releases the lock for the search and takes it back before the
// results become ReadableCell objects or texts.
#include <optional>
#include <string>
#include <vector>

#include "binding/args.h"
#include "binding/classes.h"
#include "binding/readable_support.h"
#include "binding/results.h"
#include "binding/readers.h"
#include "workbook/boundary.h"
#include "workbook/search.h"
#include "workbook/value.h"

namespace binding {

namespace {

using workbook::CellList;
using workbook::CellRef;

// The end of every function, after it has converted the parameters before
// `cells`: reads `cells` (parameter cells_at, the last), searches without the
// interpreter lock and builds the result.
template <typename Find>
PyObject* search_cells(const Args& args, std::size_t cells_at, Find&& find) {
  PyObject* list = args.get<List>(cells_at);
  std::vector<CellRef> cells = read_cell_list(list);
  auto found = released([&] {
    std::vector<const CellRef*> input = workbook::cell_list(cells);
    return take(find(CellList(input)));
  });
  return to_python<PyReadableCell>(std::move(found));
}

constexpr Decl kFindCellByCoords{"find_cell_by_coords",
                                 {{"row"}, {"col"}, {"cells"}}};
PyObject* find_cell_by_coords(const Args& args) {
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_cell_by_coords(row, col, cells);
  });
}

constexpr Decl kFindValueByCoords =
    renamed(kFindCellByCoords, "find_value_by_coords");
PyObject* find_value_by_coords(const Args& args) {
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  return search_cells(
      args, 2, [&](CellList cells) -> std::optional<std::string> {
        const CellRef* found = workbook::find_cell_by_coords(row, col, cells);
        if (found == nullptr) return std::nullopt;
        workbook::ReadLock<workbook::Cell> lock(*found);
        return workbook::value_to_text(lock->value);
      });
}

constexpr Decl kFindCellByRegex{"find_cell_by_regex", {{"regex"}, {"cells"}}};
PyObject* find_cell_by_regex(const Args& args) {
  std::string regex = args.get<Text>(0);
  return search_cells(args, 1, [&](CellList cells) {
    return workbook::find_cell_by_regex(regex, cells);
  });
}

constexpr Decl kFindCellByStr{"find_cell_by_str", {{"value"}, {"cells"}}};
PyObject* find_cell_by_str(const Args& args) {
  std::string value = args.get<Text>(0);
  return search_cells(args, 1, [&](CellList cells) {
    return workbook::find_cell_by_str(value, cells);
  });
}

constexpr Decl kFindCellByLetter{"find_cell_by_letter",
                                 {{"letter"}, {"cells"}}};
PyObject* find_cell_by_letter(const Args& args) {
  std::string letter = args.get<Text>(0);
  return search_cells(args, 1, [&](CellList cells) {
    return workbook::find_cell_by_letter(letter, cells);
  });
}

constexpr Decl kFindCellsByRegex =
    renamed(kFindCellByRegex, "find_cells_by_regex");
PyObject* find_cells_by_regex(const Args& args) {
  std::string regex = args.get<Text>(0);
  return search_cells(args, 1, [&](CellList cells) {
    return workbook::find_cells_by_regex(regex, cells);
  });
}

constexpr Decl kFindCellsByStr = renamed(kFindCellByStr, "find_cells_by_str");
PyObject* find_cells_by_str(const Args& args) {
  std::string value = args.get<Text>(0);
  return search_cells(args, 1, [&](CellList cells) {
    return workbook::find_cells_by_str(value, cells);
  });
}

constexpr Decl kFindCellsForRowsByRegex{"find_cells_for_rows_by_regex",
                                        {{"regex"}, {"col_stop"}, {"cells"}}};
PyObject* find_cells_for_rows_by_regex(const Args& args) {
  std::string regex = args.get<Text>(0);
  std::uint16_t col_stop = args.get<Column>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_cells_for_rows_by_regex(regex, col_stop, cells);
  });
}

constexpr Decl kFindCellsForColsByRegex{"find_cells_for_cols_by_regex",
                                        {{"regex"}, {"row_stop"}, {"cells"}}};
PyObject* find_cells_for_cols_by_regex(const Args& args) {
  std::string regex = args.get<Text>(0);
  std::uint32_t row_stop = args.get<Row>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_cells_for_cols_by_regex(regex, row_stop, cells);
  });
}

constexpr Decl kFindCellsMultiRegex{
    "find_cells_multi_regex", {{"before_regex"}, {"after_regex"}, {"cells"}}};
PyObject* find_cells_multi_regex(const Args& args) {
  std::string before = args.get<Text>(0);
  std::string after = args.get<Text>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_cells_multi_regex(before, after, cells);
  });
}

constexpr Decl kFindCellsBetweenRegex =
    renamed(kFindCellsMultiRegex, "find_cells_between_regex");
PyObject* find_cells_between_regex(const Args& args) {
  std::string before = args.get<Text>(0);
  std::string after = args.get<Text>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_cells_between_regex(before, after, cells);
  });
}

constexpr Decl kFindCellsRangeRows{"find_cells_range_rows",
                                   {{"start_row"}, {"end_row"}, {"cells"}}};
PyObject* find_cells_range_rows(const Args& args) {
  std::uint32_t start = args.get<Row>(0);
  std::uint32_t end = args.get<Row>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_cells_range_rows(start, end, cells);
  });
}

constexpr Decl kFindCellsRangeCols{"find_cells_range_cols",
                                   {{"start_col"}, {"end_col"}, {"cells"}}};
PyObject* find_cells_range_cols(const Args& args) {
  std::uint16_t start = args.get<Column>(0);
  std::uint16_t end = args.get<Column>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_cells_range_cols(start, end, cells);
  });
}

constexpr Decl kFindValuesByColRows{"find_values_by_col_rows",
                                    {{"col"}, {"rows"}, {"cells"}}};
PyObject* find_values_by_col_rows(const Args& args) {
  std::uint16_t col = args.get<Column>(0);
  std::vector<std::uint32_t> rows = args.get<RowList>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_values_by_col_rows(col, rows, cells);
  });
}

constexpr Decl kFindValuesByRowCols{"find_values_by_row_cols",
                                    {{"row"}, {"cols"}, {"cells"}}};
PyObject* find_values_by_row_cols(const Args& args) {
  std::uint32_t row = args.get<Row>(0);
  std::vector<std::uint16_t> cols = args.get<ColumnList>(1);
  return search_cells(args, 2, [&](CellList cells) {
    return workbook::find_values_by_row_cols(row, cols, cells);
  });
}

// Static: the functions keep pointing at their definitions.
PyMethodDef kFunctions[] = {
    function<kFindCellByCoords, find_cell_by_coords>(),
    function<kFindValueByCoords, find_value_by_coords>(),
    function<kFindCellByRegex, find_cell_by_regex>(),
    function<kFindCellByStr, find_cell_by_str>(),
    function<kFindCellByLetter, find_cell_by_letter>(),
    function<kFindCellsByRegex, find_cells_by_regex>(),
    function<kFindCellsByStr, find_cells_by_str>(),
    function<kFindCellsForRowsByRegex, find_cells_for_rows_by_regex>(),
    function<kFindCellsForColsByRegex, find_cells_for_cols_by_regex>(),
    function<kFindCellsMultiRegex, find_cells_multi_regex>(),
    function<kFindCellsBetweenRegex, find_cells_between_regex>(),
    function<kFindCellsRangeRows, find_cells_range_rows>(),
    function<kFindCellsRangeCols, find_cells_range_cols>(),
    function<kFindValuesByColRows, find_values_by_col_rows>(),
    function<kFindValuesByRowCols, find_values_by_row_cols>(),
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
