// Internal to the cell searches (search.cc, scan_loop.h, boundary.cc):
// reading one cell into a per-thread text buffer, and asking the memory
// system for the cells a scan will read next. Callers of the library use
// search.h instead.
//
// Cells lie scattered in memory, so without the prefetch each cell test
// waits on a cache miss. The prefetches stand in the scan loops themselves,
// through QUORVEL_PREFETCH_AHEAD: wrapped in a helper function of their own,
// GCC judged the helper free of effects and dropped it, prefetches and all.
#ifndef QUORVEL_WORKBOOK_SEARCH_CELL_READ_H_
#define QUORVEL_WORKBOOK_SEARCH_CELL_READ_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "workbook/structs/cell.h"

namespace workbook {
namespace internal {

// How far ahead of the cell under test a scan asks for cells.
inline constexpr std::size_t kAhead = 16;

// A caller's list of handles, as the scan loops walk it: the cell at k, its
// handle, and the addresses position k + kAhead (k + 2 * kAhead) will read.
struct ListSeq {
  CellList cells;
  std::size_t size() const { return cells.size(); }
  const Shared<Cell>& cell(std::size_t k) const { return **cells[k]; }
  const CellRef* handle(std::size_t k) const { return cells[k]; }
  // The list's handle, read before its cell can be asked for.
  const void* slot_ahead(std::size_t k) const {
    return k + 2 * kAhead < cells.size() ? cells[k + 2 * kAhead] : nullptr;
  }
  const void* cell_ahead(std::size_t k) const {
    return k + kAhead < cells.size() ? cells[k + kAhead]->get() : nullptr;
  }
};

// The first statement of every scan loop over seq (a ListSeq, or any type
// with slot_ahead and cell_ahead): ask for what position k + kAhead will
// read. For writing: taking the read lock writes the holder's first line.
// REQUIRES: the handles of seq stay valid (the sheet's read lock).
#define QUORVEL_PREFETCH_AHEAD(seq, k)                                      \
  do {                                                                      \
    if (const void* slot_ = (seq).slot_ahead(k)) __builtin_prefetch(slot_); \
    if (const void* cell_ = (seq).cell_ahead(k)) {                          \
      __builtin_prefetch(cell_, 1);                                         \
      __builtin_prefetch(static_cast<const char*>(cell_) + 64);             \
    }                                                                       \
  } while (false)

// The calling thread's text buffer; one that an outsized text made huge is
// dropped here rather than kept for the thread's lifetime.
std::string& scratch_text();

// What a test reads of one cell: its row and column, and its value text in
// the thread's scratch_text (valid until the thread's next read_cell with
// text).
struct CellView {
  Coordinate coordinate;
  bool has_text = false;
  std::string_view text;
};

// Reads the coordinate under the cell's read lock and, when with_text(coord)
// holds, the value text too (has_text); the lock is released on return.
template <typename WithText>
CellView read_cell(const CellRef& cell, WithText&& with_text)
    QUORVEL_LOCKS_EXCLUDED(cell->mutex());

template <typename WithText>
CellView read_cell(const CellRef& cell, WithText&& with_text) {
  CellView view;
  std::string& buf = scratch_text();
  {
    ReadLock<Cell> c(*cell);
    view.coordinate = c->coordinate;
    if (!with_text(view.coordinate)) return view;
    buf.clear();
    append_value_text(c->value, buf);
  }
  view.has_text = true;
  view.text = buf;
  return view;
}

}  // namespace internal
}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SEARCH_CELL_READ_H_
