// Cell searches over an ordered list of cell handles.
//
// Every search is safe to call from any thread. It tests the cells of its
// list in parallel on the worker pool (pool.h) while the calling thread waits,
// and its result is what a walk from the start of the list would give:
//   - "first" searches return the qualifying handle nearest the start of the
//     list, or nullptr;
//   - "all" searches return every qualifying handle in list order, once per
//     position (a handle listed twice and qualifying is returned twice);
//   - value searches return the value texts of the qualifying cells in list
//     order.
// Results of the list searches point at the list's own handles: take your
// own Ref copies before the list may change. The sheet searches (below)
// return handles of their own.
//
// Each cell is read under its own read lock, held while its coordinate is read
// and, when the coordinate condition holds, its value is tested: a String
// value is compared or matched in place under the lock, any other value has
// its text made under the lock and tested after it. A thread never holds two
// cell locks. Coordinate conditions are tested before any text is made.
//
// Values whose text cannot qualify get no text at all: the texts of numbers,
// dates, booleans and Empty are made of a few ASCII characters, so a search
// text holding another character, or a pattern whose every match holds such a
// code unit (as the engine records it: PCRE2_INFO_FIRSTCODEUNIT and
// LASTCODEUNIT), passes over those kinds (search.cc lists the characters).
// Scans fetch per-thread state (match data, a text buffer) once per piece.
//
// TEXT EQUALITY (find_cell(s)_by_str): both texts are trimmed of Unicode
// White_Space at both ends and compared byte for byte (case matters).
//
// PATTERNS (every `regex` argument): "(?i)" + regex is compiled once per call,
// before any cell is read, so a bad pattern fails also on an empty list; the
// error's message is the engine's, its position counted in the prefixed
// pattern. A cell qualifies when the pattern matches anywhere in its untrimmed
// value text; an engine failure on one text (the 1,000,000-step backtracking
// limit) counts as no match for that cell.
//
//   Result<std::vector<const CellRef*>> hits =
//       find_cells_by_regex("^ab", cell_list(my_cells));
//   if (!hits) report(hits.error().message);
//
//   ReadLock<Sheet> lock(sheet);
//   Result<std::vector<CellRef>> found = sheet_find_cells_by_regex(*lock, "^ab");
#ifndef QUORVEL_WORKBOOK_SEARCH_SEARCH_H_
#define QUORVEL_WORKBOOK_SEARCH_SEARCH_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/error.h"
#include "workbook/regex.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// MAKING LISTS (CellList: structs/cell.h)

// Pointers to the handles of a caller's vector, in its order.
std::vector<const CellRef*> cell_list(const std::vector<CellRef>& cells);

// SEARCHES

const CellRef* find_cell_by_str(std::string_view value, CellList cells);
std::vector<const CellRef*> find_cells_by_str(std::string_view value,
                                              CellList cells);

Result<const CellRef*> find_cell_by_regex(std::string_view regex,
                                          CellList cells);
Result<std::vector<const CellRef*>> find_cells_by_regex(std::string_view regex,
                                                        CellList cells);

// Row and column both equal.
const CellRef* find_cell_by_coords(std::uint32_t row, std::uint16_t col,
                                   CellList cells);

// The value text of the first cell whose row and column both equal, or
// nullopt without one.
std::optional<std::string> find_value_by_coords(std::uint32_t row,
                                                std::uint16_t col,
                                                CellList cells);

// The cell at the coordinate that the reference names ("B3", "$b$3"). Fails,
// before any cell is read, when the reference yields no row or no column.
Result<const CellRef*> find_cell_by_letter(std::string_view letter,
                                           CellList cells);

// start <= column (row) <= end; nothing when start > end.
std::vector<const CellRef*> find_cells_range_cols(std::uint16_t start_col,
                                                  std::uint16_t end_col,
                                                  CellList cells);
std::vector<const CellRef*> find_cells_range_rows(std::uint32_t start_row,
                                                  std::uint32_t end_row,
                                                  CellList cells);

// The value texts of the cells in column col whose row is one of rows (or in
// row `row` whose column is one of cols), in list order.
std::vector<std::string> find_values_by_col_rows(
    std::uint16_t col, std::span<const std::uint32_t> rows, CellList cells);
std::vector<std::string> find_values_by_row_cols(
    std::uint32_t row, std::span<const std::uint16_t> cols, CellList cells);

// Pattern searches limited to row <= row_stop (column <= col_stop).
Result<std::vector<const CellRef*>> find_cells_for_cols_by_regex(
    std::string_view regex, std::uint32_t row_stop, CellList cells);
Result<std::vector<const CellRef*>> find_cells_for_rows_by_regex(
    std::string_view regex, std::uint16_t col_stop, CellList cells);

// SHEET SEARCHES: each search over one sheet's cells, in map order, as one
// call. They read the cells straight from the slots of the sheet's cell
// map, in ranges on the pool. Every result holds handles of its own (an
// empty CellRef: no hit), so it stays valid after the sheet's lock is
// released.
//
// The text and pattern searches (by_str, by_regex) read the sheet's value
// texts from its text column (text_column.h) when one is current: the texts
// packed in map order, as locked reads of the cells gave them, with no cell
// written since. Pattern searches there run the engine only on the texts
// that hold a byte string every match must hold, found by a byte search
// over the packed texts. Without a current column they read the cells as
// the list searches do; the search that finds the sheet as the previous
// search left it builds the column. The results are those of the list
// searches over the map-order list in every case.
// REQUIRES: the sheet's read lock is held for the call.

CellRef sheet_find_cell_by_str(const Sheet& sheet, std::string_view value);
std::vector<CellRef> sheet_find_cells_by_str(const Sheet& sheet,
                                             std::string_view value);
Result<CellRef> sheet_find_cell_by_regex(const Sheet& sheet,
                                         std::string_view regex);
Result<std::vector<CellRef>> sheet_find_cells_by_regex(const Sheet& sheet,
                                                       std::string_view regex);
Result<CellRef> sheet_find_cell_by_letter(const Sheet& sheet,
                                          std::string_view letter);

// The results of sheet_find_cells_by_str and sheet_find_cells_by_regex as
// the searches leave them, piece by piece: the cells of the pieces one
// after another are the results. For a caller that copies them out anyway.
using CellPieces = std::vector<std::vector<CellRef>>;
CellPieces sheet_find_cells_by_str_pieces(const Sheet& sheet,
                                          std::string_view value);
Result<CellPieces> sheet_find_cells_by_regex_pieces(const Sheet& sheet,
                                                    std::string_view regex);
Result<std::vector<CellRef>> sheet_find_cells_for_cols_by_regex(
    const Sheet& sheet, std::string_view regex, std::uint32_t row_stop);
Result<std::vector<CellRef>> sheet_find_cells_for_rows_by_regex(
    const Sheet& sheet, std::string_view regex, std::uint16_t col_stop);
std::vector<CellRef> sheet_find_cells_range_cols(const Sheet& sheet,
                                                 std::uint16_t start_col,
                                                 std::uint16_t end_col);
std::vector<CellRef> sheet_find_cells_range_rows(const Sheet& sheet,
                                                 std::uint32_t start_row,
                                                 std::uint32_t end_row);
std::vector<std::string> sheet_find_values_by_col_rows(
    const Sheet& sheet, std::uint16_t col, std::span<const std::uint32_t> rows);
std::vector<std::string> sheet_find_values_by_row_cols(
    const Sheet& sheet, std::uint32_t row, std::span<const std::uint16_t> cols);

// The cell whose key is (row, col): one lookup, no scan (unlike
// find_cell_by_coords, which tests each cell's own coordinate).
CellRef sheet_find_cell_by_coords(const Sheet& sheet, std::uint32_t row,
                                  std::uint16_t col);

// BUILDING BLOCKS (shared with the boundary searches)

// Compiles "(?i)" + regex.
Result<Regex> compile_cell_pattern(std::string_view regex);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SEARCH_SEARCH_H_
