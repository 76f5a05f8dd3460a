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

// A cell of a listing: its key and a pointer to the handle the map holds.
// Valid while the map does not change (the sheet's read lock).
struct SortedEntry {
  Coordinate key;
  const CellRef* cell;
};

inline constexpr std::uint32_t kDefaultEndRow = 1048576;
inline constexpr std::uint16_t kDefaultEndCol = 16384;

// The value text of the cell at (row, column), or "" without a cell.
// REQUIRES: the sheet's read lock is held. Takes the cell's read lock.
std::string sheet_get_value_cell(const CellMap& cells, std::uint32_t row,
                                 std::uint16_t column);

// The value text of the cell at (row, column), or nullopt without a cell.
// REQUIRES: the sheet's read lock is held. Takes the cell's read lock.
std::optional<std::string> sheet_find_value_by_coords(const CellMap& cells,
                                                      std::uint32_t row,
                                                      std::uint16_t column);

// Every cell in sorted order; no cell is locked.
// REQUIRES: the sheet's read lock is held until the caller has taken its own
// handles.
std::vector<const CellRef*> sheet_cells(const CellMap& cells);

// The cells whose key lies in the rectangle (bounds inclusive, unclamped;
// defaults 1, 1048576, 1, 16384), in sorted order.
// REQUIRES: as for sheet_cells.
std::vector<SortedEntry> sheet_get_cells_by_range(
    const CellMap& cells, std::optional<std::uint32_t> start_row,
    std::optional<std::uint32_t> end_row,
    std::optional<std::uint16_t> start_col,
    std::optional<std::uint16_t> end_col);

// SHEET QUERIES: the same over a sheet, as the binding asks them, with
// handles of their own in the results.
// REQUIRES (each): the sheet's read lock is held for the call.

std::string sheet_get_value_cell(const Sheet& sheet, std::uint32_t row,
                                 std::uint16_t column);
std::optional<std::string> sheet_find_value_by_coords(const Sheet& sheet,
                                                      std::uint32_t row,
                                                      std::uint16_t column);
std::vector<CellRef> sheet_cells(const Sheet& sheet);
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
