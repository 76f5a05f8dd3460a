// Internal to the cell searches (search.cc, column_scan.h): the loops that
// run one search's cell test over a list of cells on the pool, for every
// hit or the first one. Callers of the library use search.h instead.
//
// A Scan describes one search's cell test; scan.piece() makes the test's
// per-thread state (match data, a text buffer) once per piece of the list,
// and piece(cell) tests one cell under its read lock. A Seq is what the scan
// walks: a caller's list of handles (ListSeq, cell_read.h), or the slots of
// a sheet's cell map (SlotSeq), which a walk reads in ranges on the pool.
// Every loop asks for the cells a few positions ahead (cell_read.h says why
// that stands in the loop itself).
#ifndef QUORVEL_WORKBOOK_SEARCH_SCAN_LOOP_H_
#define QUORVEL_WORKBOOK_SEARCH_SCAN_LOOP_H_

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "workbook/search/cell_read.h"
#include "workbook/structs/sheet.h"
#include "workbook/system/pool.h"

namespace workbook::internal {

using Hits = std::vector<const CellRef*>;

// A sheet's cells in map order, as the slots of its map hold them: position
// k is slot k, and empty slots are passed over.
struct SlotSeq {
  const CellHashMap& map;
  std::size_t size() const { return map.slot_count(); }
  const Shared<Cell>& cell(std::size_t k) const { return *map.slot(k).second; }
  const CellRef* handle(std::size_t k) const { return &map.slot(k).second; }
};

// Calls f(k) for each position k of [lo, hi) that holds a cell, in order,
// until f returns true; returns whether one did.
template <typename F>
bool walk(const ListSeq& seq, std::size_t lo, std::size_t hi, F&& f) {
  for (std::size_t k = lo; k < hi; ++k) {
    QUORVEL_PREFETCH_AHEAD(seq, k);
    if (f(k)) return true;
  }
  return false;
}

// Calls f(k, cell) for each full slot k of [lo, hi) of map, in order,
// until f returns true; returns whether one did. The slots are read in
// order, which the memory system fetches ahead by itself; the cells they
// name lie scattered, and are asked for a few groups of slots ahead
// (SeededMap::visit_asking_ahead).
template <typename F>
bool walk_cells(const CellHashMap& map, std::size_t lo, std::size_t hi,
                F&& f) {
  return map.visit_asking_ahead(
      lo, hi, [&](std::size_t k, const CellHashMap::value_type& e) {
        return f(k, *e.second);
      });
}

template <typename F>
bool walk(const SlotSeq& seq, std::size_t lo, std::size_t hi, F&& f) {
  return walk_cells(seq.map, lo, hi,
                    [&](std::size_t k, const Shared<Cell>&) { return f(k); });
}

template <typename Seq, typename Scan>
Hits collect(const Seq& seq, const Scan& scan) {
  return pool::filter_ranges<const CellRef*>(
      seq.size(), [&](std::size_t lo, std::size_t hi, Hits& out) {
        auto test = scan.piece();
        walk(seq, lo, hi, [&](std::size_t k) {
          if (test(seq.cell(k))) out.push_back(seq.handle(k));
          return false;
        });
      });
}

// As collect, with a handle of its own to each hit, taken on the pool
// threads while the cell is at hand: taking them afterwards, one by one on
// the calling thread, costs a cache miss per hit there.
template <typename Seq, typename Scan>
std::vector<CellRef> collect_owned(const Seq& seq, const Scan& scan) {
  return pool::filter_ranges<CellRef>(
      seq.size(), [&](std::size_t lo, std::size_t hi,
                      std::vector<CellRef>& out) {
        auto test = scan.piece();
        walk(seq, lo, hi, [&](std::size_t k) {
          if (test(seq.cell(k))) out.push_back(*seq.handle(k));
          return false;
        });
      });
}

// The position of the first cell of seq that qualifies.
template <typename Seq, typename Scan>
std::optional<std::size_t> first_at(const Seq& seq, const Scan& scan) {
  return pool::find_first_ranges(
      seq.size(),
      [&](std::size_t lo, std::size_t hi,
          const std::atomic<std::size_t>& best) -> std::optional<std::size_t> {
        auto test = scan.piece();
        std::optional<std::size_t> hit;
        walk(seq, lo, hi, [&](std::size_t k) {
          if (k >= best.load(std::memory_order_relaxed)) return true;
          if (!test(seq.cell(k))) return false;
          hit = k;
          return true;
        });
        return hit;
      });
}

// The list's handle of the first cell of a caller's list that qualifies.
template <typename Scan>
const CellRef* first(const ListSeq& seq, const Scan& scan) {
  std::optional<std::size_t> hit = first_at(seq, scan);
  return hit ? seq.handle(*hit) : nullptr;
}

// A handle of its own to the first cell of the sheet that qualifies, or an
// empty one.
template <typename Scan>
CellRef first_owned(const SlotSeq& seq, const Scan& scan) {
  std::optional<std::size_t> hit = first_at(seq, scan);
  return hit ? *seq.handle(*hit) : CellRef();
}

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_SEARCH_SCAN_LOOP_H_
