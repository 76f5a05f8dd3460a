// The borrow flag: guards a Python object against re-entry from Python code
// that runs while one of its members converts arguments: many shared
// borrows, or one exclusive borrow. Changed only atomically, so a thread
// without the interpreter lock may hold a borrow; taking one that is refused
// raises (errors.h), which needs the interpreter lock.
#ifndef QUORVEL_BINDING_BORROW_H_
#define QUORVEL_BINDING_BORROW_H_

#include <atomic>
#include <cstddef>

namespace binding {

class BorrowFlag {
 public:
  static constexpr std::size_t kExclusive = ~std::size_t{0};
  std::atomic<std::size_t>& value() { return value_; }

 private:
  std::atomic<std::size_t> value_{0};
};

// The flag of a class none of whose members borrows an object exclusively
// (Cell): a shared borrow of one is never refused, so there is nothing to
// count, and the flag takes no room.
struct SharedOnlyFlag {};

// A shared borrow for the life of the guard; RuntimeError "Already mutably
// borrowed" when the object is exclusively borrowed.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag);
  explicit SharedBorrow(SharedOnlyFlag&) {}
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() {
    if (flag_ != nullptr) {
      flag_->value().fetch_sub(1, std::memory_order_release);
    }
  }

 private:
  BorrowFlag* flag_ = nullptr;
};

// An exclusive borrow; RuntimeError "Already borrowed" when any borrow is
// held.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag);
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() { flag_.value().store(0, std::memory_order_release); }

 private:
  BorrowFlag& flag_;
};

}  // namespace binding

#endif  // QUORVEL_BINDING_BORROW_H_
