// A list of cell handles as a walk over it reads them, asking the memory
// system ahead for what it will read next: the searches' scan loops, the
// boundary pass and the listings' copies of handles.
//
// Cells lie scattered in memory, so without the prefetch each cell read
// waits on a cache miss. The prefetches stand in the loops themselves,
// through QUORVEL_PREFETCH_AHEAD: wrapped in a helper function of their own,
// GCC judged the helper free of effects and dropped it, prefetches and all.
//
//   const ListSeq seq{cells};
//   for (std::size_t k = 0; k < seq.size(); ++k) {
//     QUORVEL_PREFETCH_AHEAD(seq, k);
//     ... read seq.cell(k) ...
//   }
#ifndef QUORVEL_WORKBOOK_STRUCTS_LIST_SEQ_H_
#define QUORVEL_WORKBOOK_STRUCTS_LIST_SEQ_H_

#include <cstddef>

#include "workbook/structs/cell.h"

namespace workbook::internal {

// How far ahead of the cell it reads a walk asks for cells.
inline constexpr std::size_t kAhead = 16;

// A list of handles, as a walk reads it: the cell at k, its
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

// The first statement of every loop over seq (a ListSeq, or any type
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

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_STRUCTS_LIST_SEQ_H_
