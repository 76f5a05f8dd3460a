// CheckedLock<M>: a lock M (std::mutex, std::shared_mutex,
// tbb::spin_rw_mutex, ...) that Clang's thread-safety checker knows as a lock.
// The standard library and oneTBB leave their locks unmarked, so annotations
// naming them would check nothing. Same size and cost as M.
//
// MutexLock<M> holds a CheckedLock<M> in write mode for its scope, as
// std::lock_guard does, in a way the checker follows.
//
//   CheckedLock<std::mutex> mu;
//   int count QUORVEL_GUARDED_BY(mu);
//   { MutexLock<std::mutex> hold(mu); ++count; }
#ifndef QUORVEL_WORKBOOK_SYSTEM_CHECKED_LOCK_H_
#define QUORVEL_WORKBOOK_SYSTEM_CHECKED_LOCK_H_

#include "workbook/system/thread_annotations.h"

namespace workbook {

template <typename M>
class QUORVEL_CAPABILITY("mutex") CheckedLock {
 public:
  CheckedLock() = default;
  CheckedLock(const CheckedLock&) = delete;
  CheckedLock& operator=(const CheckedLock&) = delete;

  void lock() QUORVEL_EXCLUSIVE_LOCK_FUNCTION() { m_.lock(); }
  bool try_lock() QUORVEL_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    return m_.try_lock();
  }
  void unlock() QUORVEL_UNLOCK_FUNCTION() { m_.unlock(); }

  // For M with a read mode.
  void lock_shared() QUORVEL_SHARED_LOCK_FUNCTION() { m_.lock_shared(); }
  void unlock_shared() QUORVEL_UNLOCK_FUNCTION() { m_.unlock_shared(); }

  // The lock itself, for what is not locking (a counted lock's count).
  M& inner() { return m_; }

 private:
  M m_;
};

template <typename M>
class QUORVEL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(CheckedLock<M>& mu) QUORVEL_EXCLUSIVE_LOCK_FUNCTION(mu)
      : mu_(mu) {
    mu.lock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() QUORVEL_UNLOCK_FUNCTION() { mu_.unlock(); }

 private:
  CheckedLock<M>& mu_;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SYSTEM_CHECKED_LOCK_H_
