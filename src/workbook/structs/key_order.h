// A sheet's cells in sorted key order (row, then column): the order of the
// cell listings, the range and boundary searches, and the JSON text.
//
// A cell's offset in the rectangle its keys span orders like its key, since
// keys are unique. A dense set of keys puts each cell at its offset in an
// array (one pass, no comparisons); a sparse one radix-sorts the offsets; a
// small one is sorted by comparison. The passes over the map and the radix
// sort run on the worker pool.
//
// What the order holds of each cell is the caller's pick, a pointer: the
// listings take the map's handle, the JSON writer the cell's holder (one
// load less for each cell it fetches ahead). A null pick leaves the cell out.
//
//   KeyOrder<const CellRef*> order(
//       cells, [](Coordinate, const CellRef& cell) { return &cell; });
//   for (std::size_t i = 0; i < order.size(); ++i) {
//     if (const CellRef* cell = order[i]) ...   // null: an empty place
//   }
//
// REQUIRES: the sheet's read lock is held from building the order until it
// has been read. pick may be called from several threads at once, and more
// than once for a cell. Not thread-safe.
#ifndef QUORVEL_WORKBOOK_STRUCTS_KEY_ORDER_H_
#define QUORVEL_WORKBOOK_STRUCTS_KEY_ORDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "workbook/structs/sheet.h"
#include "workbook/system/memory.h"
#include "workbook/system/pool.h"

namespace workbook::internal {

// Fewer cells than this are sorted by comparison.
inline constexpr std::size_t kRadixFrom = 256;
// Cells are placed straight at their offset when the keys' rectangle has at
// most this many places per cell.
inline constexpr std::uint64_t kPlacesPerCell = 4;

template <typename P>
class KeyOrder {
  static_assert(std::is_pointer_v<P>);

 public:
  // pick(Coordinate key, const CellRef& cell) -> P. Throws std::bad_alloc.
  template <typename Pick>
  KeyOrder(const CellMap& cells, Pick pick);

  KeyOrder(const KeyOrder&) = delete;
  KeyOrder& operator=(const KeyOrder&) = delete;

  // The places in order; an empty place (dense sets only) is null.
  std::size_t size() const { return size_; }
  P operator[](std::size_t i) const {
    return placed_ != nullptr ? placed_[i] : sorted_[i].cell;
  }

  // The cells picked: the places that are not null.
  std::size_t count() const { return count_; }

 private:
  struct Entry {
    std::uint64_t key;
    P cell;
  };

  ScratchBlock block_;
  const P* placed_ = nullptr;
  const Entry* sorted_ = nullptr;
  std::size_t size_ = 0;
  std::size_t count_ = 0;
};

template <typename P>
template <typename Pick>
KeyOrder<P>::KeyOrder(const CellMap& cells, Pick pick) {
  const CellHashMap& map = cells.map;
  if (map.size() >
      std::numeric_limits<std::size_t>::max() / (2 * sizeof(Entry))) {
    throw std::bad_alloc();
  }
  // Both passes over the map go piece by piece on the pool: the first counts
  // each piece's picked cells and the rectangle of their keys, the second
  // writes them, each piece from where the pieces before it end.
  const std::size_t slots = map.slot_count();
  const std::size_t pieces = pool::pieces_for(slots, std::size_t{1} << 16);
  struct Tally {
    std::size_t n = 0;
    std::uint32_t min_row = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t max_row = 0;
    std::uint16_t min_column = std::numeric_limits<std::uint16_t>::max();
    std::uint16_t max_column = 0;
    std::size_t start = 0;  // the picked cells of the pieces before
  };
  std::vector<Tally> tally(pieces);
  pool::for_each_piece(slots, pieces, [&](std::size_t p, std::size_t lo,
                                          std::size_t hi) {
    Tally t;
    map.visit(lo, hi, [&](std::size_t, const CellHashMap::value_type& e) {
      const Coordinate key = e.first;
      if (pick(key, e.second) == nullptr) return false;
      ++t.n;
      t.min_row = std::min(t.min_row, key.row);
      t.max_row = std::max(t.max_row, key.row);
      t.min_column = std::min(t.min_column, key.column);
      t.max_column = std::max(t.max_column, key.column);
      return false;
    });
    tally[p] = t;
  });
  Tally all;
  for (std::size_t p = 0; p < pieces; ++p) {
    tally[p].start = all.n;
    all.n += tally[p].n;
    all.min_row = std::min(all.min_row, tally[p].min_row);
    all.max_row = std::max(all.max_row, tally[p].max_row);
    all.min_column = std::min(all.min_column, tally[p].min_column);
    all.max_column = std::max(all.max_column, tally[p].max_column);
  }
  const std::size_t n = all.n;
  if (n == 0) return;
  count_ = n;
  // Calls put(k, key, picked) for the picked cells, k counting them in map
  // order.
  auto each_picked = [&](auto put) {
    pool::for_each_piece(slots, pieces, [&](std::size_t p, std::size_t lo,
                                            std::size_t hi) {
      std::size_t k = tally[p].start;
      map.visit(lo, hi, [&](std::size_t, const CellHashMap::value_type& e) {
        if (P picked = pick(e.first, e.second)) put(k++, e.first, picked);
        return false;
      });
    });
  };

  if (n < kRadixFrom) {
    auto* entries = static_cast<Entry*>(block_.allocate(n * sizeof(Entry)));
    each_picked([entries](std::size_t k, Coordinate key, P picked) {
      entries[k] = Entry{key.packed(), picked};
    });
    std::sort(entries, entries + n,
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    sorted_ = entries;
    size_ = n;
    return;
  }

  // Below 2^48: no overflow.
  const std::uint64_t width = std::uint64_t{all.max_column} - all.min_column + 1;
  const std::uint64_t places =
      (std::uint64_t{all.max_row} - all.min_row + 1) * width;
  auto offset = [&all, width](Coordinate key) {
    return std::uint64_t{key.row - all.min_row} * width +
           (key.column - all.min_column);
  };

  if (places <= kPlacesPerCell * n) {
    // A fresh block is zeroed: every place starts empty.
    auto* placed = static_cast<P*>(
        block_.allocate_zeroed(static_cast<std::size_t>(places) * sizeof(P)));
    each_picked([placed, &offset](std::size_t, Coordinate key, P picked) {
      placed[static_cast<std::size_t>(offset(key))] = picked;
    });
    placed_ = placed;
    size_ = static_cast<std::size_t>(places);
    return;
  }

  auto* entries = static_cast<Entry*>(block_.allocate(2 * n * sizeof(Entry)));
  each_picked([entries, &offset](std::size_t k, Coordinate key, P picked) {
    entries[k] = Entry{offset(key), picked};
  });
  sorted_ = pool::sort_by_key(entries, entries + n, n, places - 1);
  size_ = n;
}

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_STRUCTS_KEY_ORDER_H_
