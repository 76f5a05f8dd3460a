// The fifteen find_* functions of the submodule readable: the cell searches
// over a list of cells that the caller passes, in the caller's order.
//
// Each reads its arguments with the interpreter lock held, `cells` last
// (a ReadableCell item shares its cell, any other item is read into a new
// one), then releases the lock for the search and takes it back before the
// results become ReadableCell objects or texts.
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "binding/args.h"
#include "binding/classes.h"
#include "binding/readable_support.h"
#include "binding/readers.h"
#include "workbook/boundary.h"
#include "workbook/search.h"
#include "workbook/value.h"

namespace binding {

namespace {

using workbook::CellList;
using workbook::CellRef;

// The call of every function: parse; convert the parameters before `cells`
// (by convert(args)); read `cells`, the last parameter; search without the
// interpreter lock; build the result.
template <typename Convert, typename Search>
PyObject* search_cells(const char* full_name, std::span<const Param> params,
                       const FastArgs& in, Convert&& convert,
                       Search&& search) {
  Args args = parse_fast(full_name, params, in);
  auto converted = convert(args);
  PyObject* list = args.get<List>(params.size() - 1);
  std::vector<CellRef> cells = read_cell_list(list);
  auto found = released([&] {
    std::vector<const CellRef*> input = workbook::cell_list(cells);
    return take(std::apply(
        [&](auto&... values) { return search(CellList(input), values...); },
        converted));
  });
  return to_python(std::move(found));
}

// Braces, not parentheses: a braced list is evaluated left to right, so the
// arguments convert in parameter order and the first bad one is reported.
auto one_text(Args& a) { return std::tuple{a.get<Text>(0)}; }
auto two_texts(Args& a) { return std::tuple{a.get<Text>(0), a.get<Text>(1)}; }
auto row_col(Args& a) { return std::tuple{a.get<Row>(0), a.get<Column>(1)}; }

constexpr Param kRowColCells[] = {{"row"}, {"col"}, {"cells"}};

PyObject* find_cell_by_coords(PyObject*, const FastArgs& in) {
  return search_cells("find_cell_by_coords()", kRowColCells, in, row_col,
                      [](CellList cells, std::uint32_t row, std::uint16_t col) {
                        return workbook::find_cell_by_coords(row, col, cells);
                      });
}

PyObject* find_value_by_coords(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_value_by_coords()", kRowColCells, in, row_col,
      [](CellList cells, std::uint32_t row,
         std::uint16_t col) -> std::optional<std::string> {
        const CellRef* found = workbook::find_cell_by_coords(row, col, cells);
        if (found == nullptr) return std::nullopt;
        workbook::ReadLock<workbook::Cell> lock(*found);
        return workbook::value_to_text(lock->value);
      });
}

constexpr Param kRegexCells[] = {{"regex"}, {"cells"}};
constexpr Param kValueCells[] = {{"value"}, {"cells"}};
constexpr Param kLetterCells[] = {{"letter"}, {"cells"}};

PyObject* find_cell_by_regex(PyObject*, const FastArgs& in) {
  return search_cells("find_cell_by_regex()", kRegexCells, in, one_text,
                      [](CellList cells, const std::string& regex) {
                        return workbook::find_cell_by_regex(regex, cells);
                      });
}

PyObject* find_cell_by_str(PyObject*, const FastArgs& in) {
  return search_cells("find_cell_by_str()", kValueCells, in, one_text,
                      [](CellList cells, const std::string& value) {
                        return workbook::find_cell_by_str(value, cells);
                      });
}

PyObject* find_cell_by_letter(PyObject*, const FastArgs& in) {
  return search_cells("find_cell_by_letter()", kLetterCells, in, one_text,
                      [](CellList cells, const std::string& letter) {
                        return workbook::find_cell_by_letter(letter, cells);
                      });
}

PyObject* find_cells_by_regex(PyObject*, const FastArgs& in) {
  return search_cells("find_cells_by_regex()", kRegexCells, in, one_text,
                      [](CellList cells, const std::string& regex) {
                        return workbook::find_cells_by_regex(regex, cells);
                      });
}

PyObject* find_cells_by_str(PyObject*, const FastArgs& in) {
  return search_cells("find_cells_by_str()", kValueCells, in, one_text,
                      [](CellList cells, const std::string& value) {
                        return workbook::find_cells_by_str(value, cells);
                      });
}

constexpr Param kRegexColStopCells[] = {{"regex"}, {"col_stop"}, {"cells"}};
PyObject* find_cells_for_rows_by_regex(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_cells_for_rows_by_regex()", kRegexColStopCells, in,
      [](Args& a) { return std::tuple{a.get<Text>(0), a.get<Column>(1)}; },
      [](CellList cells, const std::string& regex, std::uint16_t col_stop) {
        return workbook::find_cells_for_rows_by_regex(regex, col_stop, cells);
      });
}

constexpr Param kRegexRowStopCells[] = {{"regex"}, {"row_stop"}, {"cells"}};
PyObject* find_cells_for_cols_by_regex(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_cells_for_cols_by_regex()", kRegexRowStopCells, in,
      [](Args& a) { return std::tuple{a.get<Text>(0), a.get<Row>(1)}; },
      [](CellList cells, const std::string& regex, std::uint32_t row_stop) {
        return workbook::find_cells_for_cols_by_regex(regex, row_stop, cells);
      });
}

constexpr Param kBeforeAfterCells[] = {
    {"before_regex"}, {"after_regex"}, {"cells"}};

PyObject* find_cells_multi_regex(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_cells_multi_regex()", kBeforeAfterCells, in, two_texts,
      [](CellList cells, const std::string& before, const std::string& after) {
        return workbook::find_cells_multi_regex(before, after, cells);
      });
}

PyObject* find_cells_between_regex(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_cells_between_regex()", kBeforeAfterCells, in, two_texts,
      [](CellList cells, const std::string& before, const std::string& after) {
        return workbook::find_cells_between_regex(before, after, cells);
      });
}

constexpr Param kRowRangeCells[] = {{"start_row"}, {"end_row"}, {"cells"}};
PyObject* find_cells_range_rows(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_cells_range_rows()", kRowRangeCells, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<Row>(1)}; },
      [](CellList cells, std::uint32_t start, std::uint32_t end) {
        return workbook::find_cells_range_rows(start, end, cells);
      });
}

constexpr Param kColRangeCells[] = {{"start_col"}, {"end_col"}, {"cells"}};
PyObject* find_cells_range_cols(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_cells_range_cols()", kColRangeCells, in,
      [](Args& a) { return std::tuple{a.get<Column>(0), a.get<Column>(1)}; },
      [](CellList cells, std::uint16_t start, std::uint16_t end) {
        return workbook::find_cells_range_cols(start, end, cells);
      });
}

constexpr Param kColRowsCells[] = {{"col"}, {"rows"}, {"cells"}};
PyObject* find_values_by_col_rows(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_values_by_col_rows()", kColRowsCells, in,
      [](Args& a) { return std::tuple{a.get<Column>(0), a.get<RowList>(1)}; },
      [](CellList cells, std::uint16_t col,
         const std::vector<std::uint32_t>& rows) {
        return workbook::find_values_by_col_rows(col, rows, cells);
      });
}

constexpr Param kRowColsCells[] = {{"row"}, {"cols"}, {"cells"}};
PyObject* find_values_by_row_cols(PyObject*, const FastArgs& in) {
  return search_cells(
      "find_values_by_row_cols()", kRowColsCells, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<ColumnList>(1)}; },
      [](CellList cells, std::uint32_t row,
         const std::vector<std::uint16_t>& cols) {
        return workbook::find_values_by_row_cols(row, cols, cells);
      });
}

// Static: the functions keep pointing at their definitions.
PyMethodDef kFunctions[] = {
    method<find_cell_by_coords>("find_cell_by_coords",
                                "find_cell_by_coords(row, col, cells)\n--\n\n"),
    method<find_value_by_coords>(
        "find_value_by_coords", "find_value_by_coords(row, col, cells)\n--\n\n"),
    method<find_cell_by_regex>("find_cell_by_regex",
                               "find_cell_by_regex(regex, cells)\n--\n\n"),
    method<find_cell_by_str>("find_cell_by_str",
                             "find_cell_by_str(value, cells)\n--\n\n"),
    method<find_cell_by_letter>("find_cell_by_letter",
                                "find_cell_by_letter(letter, cells)\n--\n\n"),
    method<find_cells_by_regex>("find_cells_by_regex",
                                "find_cells_by_regex(regex, cells)\n--\n\n"),
    method<find_cells_by_str>("find_cells_by_str",
                              "find_cells_by_str(value, cells)\n--\n\n"),
    method<find_cells_for_rows_by_regex>(
        "find_cells_for_rows_by_regex",
        "find_cells_for_rows_by_regex(regex, col_stop, cells)\n--\n\n"),
    method<find_cells_for_cols_by_regex>(
        "find_cells_for_cols_by_regex",
        "find_cells_for_cols_by_regex(regex, row_stop, cells)\n--\n\n"),
    method<find_cells_multi_regex>(
        "find_cells_multi_regex",
        "find_cells_multi_regex(before_regex, after_regex, cells)\n--\n\n"),
    method<find_cells_between_regex>(
        "find_cells_between_regex",
        "find_cells_between_regex(before_regex, after_regex, cells)\n--\n\n"),
    method<find_cells_range_rows>(
        "find_cells_range_rows",
        "find_cells_range_rows(start_row, end_row, cells)\n--\n\n"),
    method<find_cells_range_cols>(
        "find_cells_range_cols",
        "find_cells_range_cols(start_col, end_col, cells)\n--\n\n"),
    method<find_values_by_col_rows>(
        "find_values_by_col_rows",
        "find_values_by_col_rows(col, rows, cells)\n--\n\n"),
    method<find_values_by_row_cols>(
        "find_values_by_row_cols",
        "find_values_by_row_cols(row, cols, cells)\n--\n\n"),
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
