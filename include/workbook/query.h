// Sheet queries and the two orders of a sheet's cells.
//
// Map order: the order in which a CellMap yields its entries; unspecified
// (seeded per map). Sorted order: by row, then column, both unsigned, always
// by map key, never by the coordinate stored in the cell.
#ifndef QUORVEL_WORKBOOK_QUERY_H_
#define QUORVEL_WORKBOOK_QUERY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workbook/structs/sheet.h"

namespace workbook {

// The pointers to the handles the map holds, in sorted order; no cell is
// locked. Valid while the map does not change.
// REQUIRES: the sheet's read lock is held until the caller has taken its own
// handles.
std::vector<const CellRef*> sorted_cell_list(const CellMap& cells);

// SHEET QUERIES, as the binding asks them: the cells they give are handles
// of their own.
// REQUIRES (each): the sheet's read lock is held for the call. The value
// queries take the cell's read lock.

// The value text of the cell at (row, column), or "" without a cell.
std::string sheet_get_value_cell(const Sheet& sheet, std::uint32_t row,
                                 std::uint16_t column);
// The value text of the cell at (row, column), or nullopt without a cell.
std::optional<std::string> sheet_find_value_by_coords(const Sheet& sheet,
                                                      std::uint32_t row,
                                                      std::uint16_t column);
// Every cell in sorted order.
std::vector<CellRef> sheet_cells(const Sheet& sheet);
// The cells whose key lies in the rectangle (bounds inclusive, unclamped;
// defaults 1, 1048576, 1, 16384), in sorted order.
std::vector<CellRef> sheet_get_cells_by_range(
    const Sheet& sheet, std::optional<std::uint32_t> start_row,
    std::optional<std::uint32_t> end_row,
    std::optional<std::uint16_t> start_col,
    std::optional<std::uint16_t> end_col);

// The largest row (column) among the cell keys; 0 for a sheet without cells.
std::uint32_t sheet_max_row(const Sheet& sheet);
std::uint16_t sheet_max_column(const Sheet& sheet);

// The number of cells.
std::size_t sheet_cell_count(const Sheet& sheet);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_QUERY_H_
