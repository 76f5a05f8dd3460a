// Lock faults that `make check-locks` must reject. Each case is compiled on
// its own (-DCASE=n) and must fail with a thread-safety error; one that
// compiles means the annotations have stopped checking anything.
#include <mutex>

#include "workbook/search/cell_read.h"
#include "workbook/structs/sheet.h"
#include "workbook/system/checked_lock.h"

namespace workbook {

#if CASE == 1
// A second read lock of a holder already read-locked: the lock is not
// reentrant, and a writer waiting between the two deadlocks the thread.
void fault(const SheetRef& sheet) {
  ReadLock<Sheet> r(sheet);
  ReadLock<Sheet> again(*sheet);
}
#elif CASE == 2
// read_cell takes the cell's lock itself.
void fault(const CellRef& cell) {
  WriteLock<Cell> w(cell);
  internal::read_cell(cell, [](Coordinate) { return true; });
}
#elif CASE == 3
// A lock taken by hand and left held on one path.
bool fault(const CellRef& cell, bool early) {
  cell->mutex().lock();
  if (early) return false;
  cell->mutex().unlock();
  return true;
}
#elif CASE == 4
// Guarded data written without its lock.
CheckedLock<std::mutex> mu;
int count QUORVEL_GUARDED_BY(mu);
void fault() { ++count; }
#elif CASE == 5
// Guarded data reached past the guards.
int fault(const SheetRef& sheet) { return sheet->value().name.size(); }
#else
#error "unknown CASE"
#endif

}  // namespace workbook
