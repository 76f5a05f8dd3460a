#include "workbook/query.h"

#include <algorithm>

#include "workbook/system/pool.h"

namespace workbook {
namespace {

// The ends of a range when not given.
constexpr std::uint32_t kDefaultEndRow = 1048576;
constexpr std::uint16_t kDefaultEndCol = 16384;

// A cell of a listing: its key and a pointer to the handle the map holds.
// Valid while the map does not change (the sheet's read lock).
struct SortedEntry {
  Coordinate key;
  const CellRef* cell;
};

// A function object rather than a function, so the sorts inline it.
constexpr auto key_less = [](const SortedEntry& a, const SortedEntry& b) {
  return a.key.packed() < b.key.packed();
};

}  // namespace

std::vector<const CellRef*> sorted_cell_list(const CellMap& cells) {
  std::vector<SortedEntry> entries(cells.map.size());
  std::size_t i = 0;
  for (const auto& [key, cell] : cells.map) entries[i++] = {key, &cell};
  pool::sort(entries.begin(), entries.end(), key_less);
  std::vector<const CellRef*> out(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) out[k] = entries[k].cell;
  return out;
}

namespace {

// The cells whose key lies in the rectangle, in sorted order.
std::vector<SortedEntry> sorted_entries_in_range(
    const CellMap& cells, std::optional<std::uint32_t> start_row,
    std::optional<std::uint32_t> end_row,
    std::optional<std::uint16_t> start_col,
    std::optional<std::uint16_t> end_col) {
  const std::uint32_t r0 = start_row.value_or(1);
  const std::uint32_t r1 = end_row.value_or(kDefaultEndRow);
  const std::uint16_t c0 = start_col.value_or(1);
  const std::uint16_t c1 = end_col.value_or(kDefaultEndCol);
  std::vector<const CellHashMap::value_type*> pairs;
  pairs.reserve(cells.map.size());
  for (const auto& pair : cells.map) pairs.push_back(&pair);
  std::vector<SortedEntry> out = pool::filter<SortedEntry>(
      pairs.size(), [&](std::size_t k, std::vector<SortedEntry>& kept) {
        const Coordinate key = pairs[k]->first;
        if (key.row >= r0 && key.row <= r1 && key.column >= c0 &&
            key.column <= c1) {
          kept.push_back({key, &pairs[k]->second});
        }
      });
  pool::sort(out.begin(), out.end(), key_less);
  return out;
}

std::vector<CellRef> own_all(const std::vector<const CellRef*>& cells) {
  std::vector<CellRef> out;
  out.reserve(cells.size());
  for (const CellRef* cell : cells) out.push_back(*cell);
  return out;
}

}  // namespace

std::string sheet_get_value_cell(const Sheet& sheet, std::uint32_t row,
                                 std::uint16_t column) {
  std::optional<std::string> text = sheet_find_value_by_coords(sheet, row,
                                                               column);
  return text ? std::move(*text) : value_to_text(sheet.cells.empty_value);
}

std::optional<std::string> sheet_find_value_by_coords(const Sheet& sheet,
                                                      std::uint32_t row,
                                                      std::uint16_t column) {
  auto it = sheet.cells.map.find(Coordinate{row, column});
  if (it == sheet.cells.map.end()) return std::nullopt;
  ReadLock<Cell> cell(*it->second);
  return value_to_text(cell->value);
}

std::vector<CellRef> sheet_cells(const Sheet& sheet) {
  return own_all(sorted_cell_list(sheet.cells));
}

std::vector<CellRef> sheet_get_cells_by_range(
    const Sheet& sheet, std::optional<std::uint32_t> start_row,
    std::optional<std::uint32_t> end_row,
    std::optional<std::uint16_t> start_col,
    std::optional<std::uint16_t> end_col) {
  std::vector<CellRef> out;
  for (const SortedEntry& entry : sorted_entries_in_range(
           sheet.cells, start_row, end_row, start_col, end_col)) {
    out.push_back(*entry.cell);
  }
  return out;
}

std::uint32_t sheet_max_row(const Sheet& sheet) {
  std::uint32_t top = 0;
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
