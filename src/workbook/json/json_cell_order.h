// The order the JSON writer (json.cc) lists a sheet's cells in: sorted by
// key (row, then column), computed without comparisons for large sheets.
//
// A cell's offset in the rectangle its sheet's keys span orders like its
// key, since keys are unique. A dense sheet puts each holder at its offset
// in an array (one pass, no comparisons); a sparse one radix-sorts the
// offsets; a small one is sorted by comparison. The holders a few places
// ahead are fetched early: they are scattered over the heap, and waiting
// for each in turn would take most of the time.
//
//   for_each_cell_in_key_order(sheet.cells, [&](const Shared<Cell>& cell) {
//     ReadLock<Cell> c(cell);
//     ...
//   });
//
// Internal to the JSON writer.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_CELL_ORDER_H_
#define QUORVEL_WORKBOOK_JSON_JSON_CELL_ORDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "workbook/json/json_memory.h"
#include "workbook/structs/sheet.h"

namespace workbook::internal {

// A cell map entry as the sort sees it: a key that orders like the cell key
// and the holder (kept alive by the map while the sheet's read lock is held).
struct CellEntry {
  std::uint64_t key;
  const Shared<Cell>* cell;
};

inline constexpr int kDigitBits = 11;
inline constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;

// Sorts by key, which is unique: a radix sort on kDigitBits-bit digits of
// the key, lowest first, up to the digit of max_key, skipping each digit
// that every key shares. Returns the array that holds the result (entries
// or scratch).
CellEntry* sort_entries(CellEntry* entries, CellEntry* scratch, std::size_t n,
                        std::uint64_t max_key);

inline void prefetch_cell(const Shared<Cell>* holder) {
#if defined(__GNUC__)
  // For writing: the read lock is a write to the holder's lock word.
  const char* p = reinterpret_cast<const char*>(holder);
  __builtin_prefetch(p, 1);
  __builtin_prefetch(p + sizeof(Shared<Cell>) - 1, 1);
#else
  (void)holder;
#endif
}

// How far ahead of the writing the holders are fetched: the holders are
// scattered over the heap, and waiting for each in turn would take most of
// the time.
inline constexpr std::size_t kPrefetchAhead = 32;

// Calls visit(*holder(i)) for i from 0 to n - 1, leaving out the null ones,
// with the holders kPrefetchAhead places ahead asked for.
template <typename Holder, typename Visit>
void visit_ordered(std::size_t n, Holder holder, Visit& visit) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) {
      const Shared<Cell>* ahead = holder(i + kPrefetchAhead);
      if (ahead != nullptr) prefetch_cell(ahead);
    }
    const Shared<Cell>* current = holder(i);
    if (current == nullptr) continue;
    visit(*current);
  }
}

// Maps with fewer cells are sorted by comparison.
inline constexpr std::size_t kRadixFrom = 256;
// Cells are placed straight by key when the keys' rectangle has at most this
// many places per cell.
inline constexpr std::uint64_t kPlacesPerCell = 4;

// Calls visit(holder) for each cell of cells in sorted key order.
// REQUIRES: the sheet's read lock is held.
template <typename Visit>
void for_each_cell_in_key_order(const CellMap& cells, Visit visit) {
  const std::size_t n = cells.map.size();
  if (n == 0) return;
  if (n > kMaxSize / (2 * sizeof(CellEntry))) throw std::bad_alloc();

  if (n < kRadixFrom) {
    std::vector<CellEntry> entries;
    entries.reserve(n);
    for (const auto& [key, handle] : cells.map) {
      entries.push_back(CellEntry{key.packed(), handle.get()});
    }
    std::sort(entries.begin(), entries.end(),
              [](const CellEntry& a, const CellEntry& b) {
                return a.key < b.key;
              });
    visit_ordered(n, [&](std::size_t i) { return entries[i].cell; }, visit);
    return;
  }

  std::uint32_t min_row = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_row = 0;
  std::uint16_t min_column = std::numeric_limits<std::uint16_t>::max();
  std::uint16_t max_column = 0;
  for (const auto& entry : cells.map) {
    const Coordinate key = entry.first;
    min_row = std::min(min_row, key.row);
    max_row = std::max(max_row, key.row);
    min_column = std::min(min_column, key.column);
    max_column = std::max(max_column, key.column);
  }
  // Below 2^48: no overflow.
  const std::uint64_t width = std::uint64_t{max_column} - min_column + 1;
  const std::uint64_t places = (std::uint64_t{max_row} - min_row + 1) * width;
  auto offset = [&](Coordinate key) {
    return std::uint64_t{key.row - min_row} * width + (key.column - min_column);
  };

  Block block;
  if (places <= kPlacesPerCell * n) {
    // A fresh block is zeroed: every place starts empty.
    auto** order = static_cast<const Shared<Cell>**>(
        block.allocate_zeroed(static_cast<std::size_t>(places) *
                              sizeof(const Shared<Cell>*)));
    for (const auto& [key, handle] : cells.map) {
      order[static_cast<std::size_t>(offset(key))] = handle.get();
    }
    visit_ordered(static_cast<std::size_t>(places),
                  [order](std::size_t i) { return order[i]; }, visit);
    return;
  }

  auto* entries =
      static_cast<CellEntry*>(block.allocate(2 * n * sizeof(CellEntry)));
  std::size_t count = 0;
  for (const auto& [key, handle] : cells.map) {
    entries[count++] = CellEntry{offset(key), handle.get()};
  }
  const CellEntry* sorted = sort_entries(entries, entries + n, n, places - 1);
  visit_ordered(n, [sorted](std::size_t i) { return sorted[i].cell; }, visit);
}

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_JSON_JSON_CELL_ORDER_H_
