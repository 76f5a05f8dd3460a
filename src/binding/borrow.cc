/*
 * Takes the borrows of borrow.h by compare-and-swap on the flag's count: a shared borrow adds one
 * unless the count holds the exclusive marker, and an exclusive borrow replaces only a zero count
 * with the marker.
 */
#include "borrow.h"

#include "errors.h"

namespace binding {

SharedBorrow::SharedBorrow(BorrowFlag& flag) {
  std::size_t seen = flag.value().load(std::memory_order_relaxed);
  for (;;) {
    if (seen == BorrowFlag::kExclusive) {
      raise(PyExc_RuntimeError, "Already mutably borrowed");
    }
    // On failure, compare_exchange_weak reloads seen, so the loop checks again for an exclusive
    // borrow taken meanwhile; a spurious failure just retries.
    if (flag.value().compare_exchange_weak(seen, seen + 1,
                                            std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
      flag_ = &flag;
      return;
    }
  }
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
  std::size_t expected = 0;
  if (!flag_.value().compare_exchange_strong(expected, BorrowFlag::kExclusive,
                                             std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
    raise(PyExc_RuntimeError, "Already borrowed");
  }
}

}  // namespace binding
