// Internal to the cell searches (search.cc, column_scan.h): the loops that
// run one search's cell test over a list of cells on the pool, for every
// hit or the first one. Callers of the library use search.h instead.
//
// A Scan describes one search's cell test; scan.piece() makes the test's
// per-thread state (match data, a text buffer) once per piece of the list,
// and piece(cell) tests one cell under its read lock. A Seq is what the scan
// walks: a caller's list of handles (ListSeq, cell_read.h), or a sheet's
// walk list, which reaches each cell without reading the map's handle first.
// Every loop asks for the cells a few positions ahead (cell_read.h says why
// that stands in the loop itself).
#ifndef QUORVEL_WORKBOOK_SCAN_LOOP_H_
#define QUORVEL_WORKBOOK_SCAN_LOOP_H_

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "workbook/cell_read.h"
#include "workbook/pool.h"
#include "workbook/structs/sheet.h"

namespace workbook::internal {

using Hits = std::vector<const CellRef*>;

struct WalkSeq {
  WalkEntries entries;
  std::size_t size() const { return entries.size(); }
  const Shared<Cell>& cell(std::size_t k) const { return entries.cell(k); }
  // The list is dense, and a list that names cells by their entries reads
  // those in address order: the memory system fetches either ahead by
  // itself.
  const void* slot_ahead(std::size_t) const { return nullptr; }
  const void* cell_ahead(std::size_t k) const {
    return k + kAhead < entries.size() ? &entries.cell(k + kAhead) : nullptr;
  }
};

template <typename Seq, typename Scan>
Hits collect(const Seq& seq, const Scan& scan) {
  return pool::filter_ranges<const CellRef*>(
      seq.size(), [&](std::size_t lo, std::size_t hi, Hits& out) {
        auto test = scan.piece();
        for (std::size_t k = lo; k < hi; ++k) {
          QUORVEL_PREFETCH_AHEAD(seq, k);
          if (test(seq.cell(k))) out.push_back(seq.handle(k));
        }
      });
}

// A new handle to a cell that a live handle (the map's) keeps alive, made
// from the cell alone: reading the map's handle would cost a cache miss.
inline CellRef new_handle(const Shared<Cell>& cell) {
  CellRef borrowed = CellRef::adopt(const_cast<Shared<Cell>*>(&cell));
  CellRef owned = borrowed;  // one more reference
  borrowed.release();        // gives the borrowed one back uncounted
  return owned;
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
        for (std::size_t k = lo; k < hi; ++k) {
          QUORVEL_PREFETCH_AHEAD(seq, k);
          if (test(seq.cell(k))) out.push_back(new_handle(seq.cell(k)));
        }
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
        for (std::size_t k = lo; k < hi; ++k) {
          if (k >= best.load(std::memory_order_relaxed)) break;
          QUORVEL_PREFETCH_AHEAD(seq, k);
          if (test(seq.cell(k))) return k;
        }
        return std::nullopt;
      });
}

// The list's handle of the first cell of a caller's list that qualifies.
template <typename Scan>
const CellRef* first(const ListSeq& seq, const Scan& scan) {
  std::optional<std::size_t> hit = first_at(seq, scan);
  return hit ? seq.handle(*hit) : nullptr;
}

// A handle of its own to the first cell of the walk that qualifies, or an
// empty one.
template <typename Scan>
CellRef first_owned(const WalkSeq& seq, const Scan& scan) {
  std::optional<std::size_t> hit = first_at(seq, scan);
  return hit ? new_handle(seq.cell(*hit)) : CellRef();
}

// The sheet's cells in map order, from the sheet's walk list.
inline WalkSeq walk_of(const Sheet& sheet) {
  return WalkSeq{sheet.walk.entries(sheet.cells.map)};
}

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_SCAN_LOOP_H_
