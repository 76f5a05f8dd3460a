#include "workbook/query.h"

#include "workbook/pool.h"

namespace workbook {
namespace {

// A function object rather than a function, so the sorts inline it.
constexpr auto key_less = [](const SortedEntry& a, const SortedEntry& b) {
  return a.key.packed() < b.key.packed();
};

}  // namespace

std::string sheet_get_value_cell(const CellMap& cells, std::uint32_t row,
                                 std::uint16_t column) {
  std::optional<std::string> text = sheet_find_value_by_coords(cells, row,
                                                               column);
  return text ? std::move(*text) : value_to_text(cells.empty_value);
}

std::optional<std::string> sheet_find_value_by_coords(const CellMap& cells,
                                                      std::uint32_t row,
                                                      std::uint16_t column) {
  auto it = cells.map.find(Coordinate{row, column});
  if (it == cells.map.end()) return std::nullopt;
  ReadLock<Cell> cell(*it->second);
  return value_to_text(cell->value);
}

std::vector<const CellRef*> sheet_cells(const CellMap& cells) {
  std::vector<SortedEntry> entries(cells.map.size());
  std::size_t i = 0;
  for (const auto& [key, cell] : cells.map) entries[i++] = {key, &cell};
  pool::sort(entries.begin(), entries.end(), key_less);
  std::vector<const CellRef*> out(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) out[k] = entries[k].cell;
  return out;
}

std::vector<SortedEntry> sheet_get_cells_by_range(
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

}  // namespace workbook
