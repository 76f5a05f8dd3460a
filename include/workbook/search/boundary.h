// Boundary searches: blocks of cells between a cell whose value text matches
// a "before" pattern (opening) and the next cell whose text matches an
// "after" pattern (closing). Blocks never nest: a before match inside an
// open block is no boundary, nor is an after match outside one; a cell both
// patterns match opens a block when none is open and closes the open one
// otherwise.
//
// Patterns follow the cell-search rules of search.h: "(?i)" + pattern, the
// before pattern compiled first (its error wins), both before any cell is
// read; an engine failure on one text is no match for that pattern.
//
// The pass over the list is sequential, on the calling thread, holding one
// cell's read lock at a time. Safe to call from any thread.
//
//   multi:   cells with texts  x  BEGIN  y  END  BEGIN  ->  BEGIN END BEGIN
//   between: every cell whose row lies from the first opening cell's row to
//            the first closing cell's row (or on, without a closing cell).
#ifndef QUORVEL_WORKBOOK_SEARCH_BOUNDARY_H_
#define QUORVEL_WORKBOOK_SEARCH_BOUNDARY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "workbook/error.h"
#include "workbook/regex.h"
#include "workbook/search/search.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// The state of one boundary pass; start with position 0 and open false.
struct BoundaryPass {
  CellList cells;
  std::size_t position = 0;
  const Regex* before = nullptr;
  const Regex* after = nullptr;
  bool open = false;
};

// Moves on from pass.position to the next boundary cell and returns it (the
// position then points past it), or nullptr at the end of the list.
const CellRef* next_boundary_cell(BoundaryPass& pass);

// As next_boundary_cell, giving the boundary cell's row.
std::optional<std::uint32_t> next_boundary_row(BoundaryPass& pass);

// The boundary cells in list order: opening, closing, opening, ...; a last
// opening cell without its closing cell included.
Result<std::vector<const CellRef*>> find_cells_multi_regex(
    std::string_view before_regex, std::string_view after_regex,
    CellList cells);

// Every cell, in list order, whose row r satisfies first <= r <= second for
// the rows of the first two boundary cells (r >= first with only one; nothing
// without any). Whole rows are selected, whatever the column.
Result<std::vector<const CellRef*>> find_cells_between_regex(
    std::string_view before_regex, std::string_view after_regex,
    CellList cells);

// The searches over the sheet's cells sorted by row, then column, with
// handles of their own.
// REQUIRES: the sheet's read lock is held for the call.
Result<std::vector<CellRef>> sheet_find_cells_multi_regex(
    const Sheet& sheet, std::string_view before_regex,
    std::string_view after_regex);
Result<std::vector<CellRef>> sheet_find_cells_between_regex(
    const Sheet& sheet, std::string_view before_regex,
    std::string_view after_regex);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SEARCH_BOUNDARY_H_
