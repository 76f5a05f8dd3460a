/*
 * Answers the sheet queries: one cell's value text by coordinates, listings of all cells or of a
 * rectangle, the largest row and column, and the cell count. Listings build a CellOrder over the
 * cell map whose callback picks each cell's handle or null; list_of keeps the picked ones in
 * order, and own_all turns them into handles of the caller's own.
 */
#include "workbook/query.h"

#include <algorithm>

#include "workbook/structs/key_order.h"
#include "workbook/structs/list_seq.h"

namespace workbook {
namespace {

// The ends of a range when not given.
constexpr std::uint32_t kDefaultEndRow = 1048576;
constexpr std::uint16_t kDefaultEndCol = 16384;

using CellOrder = internal::KeyOrder<const CellRef*>;

// The picked cells of an order, in order.
std::vector<const CellRef*> list_of(const CellOrder& order) {
  std::vector<const CellRef*> out;
  out.reserve(order.count());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Null entries are cells the callback left out; only the picked ones are kept.
    if (const CellRef* cell = order[i]) out.push_back(cell);
  }
  return out;
}

// Handles of their own to the cells of the list. Copying a handle writes
// its cell's count, at a random address: the cells are asked for ahead.
std::vector<CellRef> own_all(const std::vector<const CellRef*>& cells) {
  const internal::ListSeq seq{cells};
  std::vector<CellRef> out;
  out.reserve(cells.size());
  for (std::size_t k = 0; k < seq.size(); ++k) {
    QUORVEL_PREFETCH_AHEAD(seq, k);
    out.push_back(*seq.handle(k));
  }
  return out;
}

}  // namespace

std::vector<const CellRef*> sorted_cell_list(const CellMap& cells) {
  return list_of(CellOrder(
      cells, [](Coordinate, const CellRef& cell) { return &cell; }));
}

std::vector<CellRef> sheet_cells(const Sheet& sheet) {
  return own_all(sorted_cell_list(sheet.cells));
}

std::string sheet_get_value_cell(const Sheet& sheet, std::uint32_t row,
                                 std::uint16_t column) {
  std::optional<std::string> text = sheet_find_value_by_coords(sheet, row,
                                                               column);
  // A missing cell reads as the text of the map's empty value, so an absent cell and one holding
  // that value give the same string.
  return text ? std::move(*text) : value_to_text(sheet.cells.empty_value);
}

std::optional<std::string> sheet_find_value_by_coords(const Sheet& sheet,
                                                      std::uint32_t row,
                                                      std::uint16_t column) {
  auto it = sheet.cells.map.find(Coordinate{row, column});
  if (it == sheet.cells.map.end()) return std::nullopt;
  // The cell's read lock is held only while its value is turned into text.
  ReadLock<Cell> cell(*it->second);
  return value_to_text(cell->value);
}

std::vector<CellRef> sheet_get_cells_by_range(
    const Sheet& sheet, std::optional<std::uint32_t> start_row,
    std::optional<std::uint32_t> end_row,
    std::optional<std::uint16_t> start_col,
    std::optional<std::uint16_t> end_col) {
  // Each missing bound takes its default: with only start_row = 5, rows 5 to 1048576 and columns 1
  // to 16384 are taken. Bounds are not checked against each other, so a start past its end gives
  // an empty list.
  const std::uint32_t r0 = start_row.value_or(1);
  const std::uint32_t r1 = end_row.value_or(kDefaultEndRow);
  const std::uint16_t c0 = start_col.value_or(1);
  const std::uint16_t c1 = end_col.value_or(kDefaultEndCol);
  const CellOrder order(
      sheet.cells, [&](Coordinate key, const CellRef& cell) -> const CellRef* {
        // Both ends are inclusive and compared against the map key.
        const bool inside = key.row >= r0 && key.row <= r1 &&
                            key.column >= c0 && key.column <= c1;
        return inside ? &cell : nullptr;
      });
  return own_all(list_of(order));
}

std::uint32_t sheet_max_row(const Sheet& sheet) {
  std::uint32_t top = 0;
  // A full pass over the keys with no index, so the cost grows with the cell count.
  for (const auto& entry : sheet.cells.map) top = std::max(top, entry.first.row);
  return top;
}

std::uint16_t sheet_max_column(const Sheet& sheet) {
  std::uint16_t top = 0;
  for (const auto& entry : sheet.cells.map) {
    top = std::max(top, entry.first.column);
  }
  return top;
}

std::size_t sheet_cell_count(const Sheet& sheet) {
  return sheet.cells.map.size();
}

}  // namespace workbook
