// The order the JSON writer (json.cc) lists a sheet's cells in: sorted by
// key (row, then column), as structs/key_order.h sorts them, with the
// holders a few places ahead of the writing fetched early. The holders are
// scattered over the heap, and waiting for each in turn would take most of
// the time.
//
//   for_each_cell_in_key_order(sheet.cells, [&](const Shared<Cell>& cell) {
//     ReadLock<Cell> c(cell);
//     ...
//   });
//
// Internal to the JSON writer.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_CELL_ORDER_H_
#define QUORVEL_WORKBOOK_JSON_JSON_CELL_ORDER_H_

#include <cstddef>

#include "workbook/structs/key_order.h"
#include "workbook/structs/sheet.h"

namespace workbook::internal {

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

// How far ahead of the writing the holders are fetched.
inline constexpr std::size_t kPrefetchAhead = 32;

// Calls visit(holder) for each cell of cells in sorted key order.
// REQUIRES: the sheet's read lock is held.
template <typename Visit>
void for_each_cell_in_key_order(const CellMap& cells, Visit visit) {
  const KeyOrder<const Shared<Cell>*> order(
      cells, [](Coordinate, const CellRef& cell) { return cell.get(); });
  const std::size_t n = order.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) {
      const Shared<Cell>* ahead = order[i + kPrefetchAhead];
      if (ahead != nullptr) prefetch_cell(ahead);
    }
    const Shared<Cell>* current = order[i];
    if (current == nullptr) continue;
    visit(*current);
  }
}

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_JSON_JSON_CELL_ORDER_H_
