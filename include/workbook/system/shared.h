// Shared<T>: one allocation holding an atomic reference count, a reader/writer
// lock and the value. Ref<T> is a handle to it (an intrusive pointer).
//
// A Ref may be copied, moved and released from any thread. The lock guards the
// value only; the handle itself needs no lock. The value is reachable only
// through the guards ReadLock and WriteLock, and Clang's -Wthread-safety
// checks their use (thread_annotations.h): a guard must be released on every
// path, and a second lock of a holder the function already holds is an error
// (invariant 2).
//
// Invariants:
//   (1) A Shared<T> lives exactly as long as some Ref<T> (or an adopted raw
//       pointer, see Ref::release) names it.
//   (2) The lock is not reentrant: a thread holding it in either mode must not
//       ask for it again, not even for a second read lock.
//   (3) Lock order: book (or finder list), then sheet, then cell or comment.
//
// Cells and comments are many and their locks are held for a few instructions,
// so they use a spin lock that shares one word with the reference count, and
// cells come from a pool of equal blocks without per-block headers: a sheet
// may hold millions. Books and sheets are few and a search keeps a sheet's
// read lock for its whole run, so they use a blocking lock.
//
//   Ref<Cell> cell = Shared<Cell>::make(...);
//   { ReadLock<Cell> r(cell); use(r->value); }
//   { WriteLock<Cell> w(cell); w->value = ...; }
#ifndef QUORVEL_WORKBOOK_SYSTEM_SHARED_H_
#define QUORVEL_WORKBOOK_SYSTEM_SHARED_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "workbook/system/block_pool.h"
#include "workbook/system/checked_lock.h"
#include "workbook/system/spin_lock.h"
#include "workbook/system/thread_annotations.h"

namespace workbook {

struct Cell;
struct Comment;

// Which lock a Shared<T> carries, and whether it counts the references too.
template <typename T>
struct SharedMutexFor {
  using type = std::shared_mutex;
};
template <>
struct SharedMutexFor<Cell> {
  using type = CountedSpinLock;
};
template <>
struct SharedMutexFor<Comment> {
  using type = CountedSpinLock;
};

// Whether a Shared<T> comes from a BlockPool.
template <typename T>
struct SharedPooled : std::false_type {};
template <>
struct SharedPooled<Cell> : std::true_type {};

namespace internal {

// The reference count and the lock of a Shared<T>: apart, or one word. The
// lock is a plain member so that the lock annotations can name it.
template <typename Mutex>
struct SharedControl {
  void acquire() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  bool release() const {
    return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  std::uint32_t count() const { return refs_.load(std::memory_order_relaxed); }

  mutable std::atomic<std::uint32_t> refs_{1};
  mutable Mutex mutex_;
};

template <>
struct SharedControl<CheckedLock<CountedSpinLock>> {
  void acquire() const { mutex_.inner().acquire(); }
  bool release() const { return mutex_.inner().release(); }
  std::uint32_t count() const { return mutex_.inner().count(); }

  mutable CheckedLock<CountedSpinLock> mutex_;
};

}  // namespace internal

template <typename T>
class Ref;
template <typename T>
class ReadLock;
template <typename T>
class WriteLock;

// Safe to share across threads: the value is reachable only through ReadLock
// and WriteLock, which hold the lock while it is used.
template <typename T>
class Shared {
 public:
  using Mutex = CheckedLock<typename SharedMutexFor<T>::type>;

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Makes a new holder with one handle, lock free.
  template <typename... Args>
  static Ref<T> make(Args&&... args);

  Mutex& mutex() const QUORVEL_LOCK_RETURNED(control_.mutex_) {
    return control_.mutex_;
  }

  // Number of live handles; for tests and diagnostics only.
  std::uint32_t use_count() const { return control_.count(); }

 private:
  friend class Ref<T>;
  friend class ReadLock<T>;
  friend class WriteLock<T>;

  template <typename... Args>
  explicit Shared(Args&&... args) : value_(std::forward<Args>(args)...) {}
  ~Shared() = default;  // Private since only the last Ref deletes it.

  void acquire() const { control_.acquire(); }
  void release() const {
    if (control_.release()) delete this;
  }

  // For the guards only.
  T& value() QUORVEL_EXCLUSIVE_LOCKS_REQUIRED(control_.mutex_) {
    return value_;
  }
  const T& value() const QUORVEL_SHARED_LOCKS_REQUIRED(control_.mutex_) {
    return value_;
  }

  // Pooled holders take their memory from the pool of their size.
  static void* operator new(std::size_t size) {
    if constexpr (SharedPooled<T>::value) {
      (void)size;
      return BlockPool<sizeof(Shared), alignof(Shared)>::allocate();
    } else {
      return ::operator new(size);
    }
  }
  static void operator delete(void* p) noexcept {
    if constexpr (SharedPooled<T>::value) {
      BlockPool<sizeof(Shared), alignof(Shared)>::deallocate(p);
    } else {
      ::operator delete(p);
    }
  }

  internal::SharedControl<Mutex> control_;
  T value_ QUORVEL_GUARDED_BY(control_.mutex_);
};

// A counted handle to a Shared<T>; empty when default-made or moved from.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->acquire();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->release();
  }

  // Takes over a handle given up by release().
  static Ref adopt(Shared<T>* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Gives up the handle without dropping it; adopt() takes it back.
  Shared<T>* release() { return std::exchange(p_, nullptr); }

  Shared<T>* get() const { return p_; }
  Shared<T>* operator->() const { return p_; }
  Shared<T>& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

 private:
  Shared<T>* p_ = nullptr;
};

template <typename T>
template <typename... Args>
Ref<T> Shared<T>::make(Args&&... args) {
  return Ref<T>::adopt(new Shared<T>(std::forward<Args>(args)...));
}

// The guards' accessors are not checked: a guard holds its holder's lock from
// construction to destruction, but the checker knows that lock by the
// expression the constructor was given, not as s_, so inside operator* it
// cannot see it held. What it cannot check either: a reference taken from a
// guard must not outlive the guard.

// Scoped read access: many readers together.
template <typename T>
class QUORVEL_SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(const Shared<T>& s)
      QUORVEL_SHARED_LOCK_FUNCTION(s.control_.mutex_)
      : s_(s) {
    s.control_.mutex_.lock_shared();
  }
  explicit ReadLock(const Ref<T>& r)
      QUORVEL_SHARED_LOCK_FUNCTION(r->control_.mutex_)
      : ReadLock(*r) {}
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  ~ReadLock() QUORVEL_UNLOCK_FUNCTION() {
    s_.control_.mutex_.unlock_shared();
  }

  const T& operator*() const QUORVEL_NO_THREAD_SAFETY_ANALYSIS {
    return s_.value();
  }
  const T* operator->() const QUORVEL_NO_THREAD_SAFETY_ANALYSIS {
    return &s_.value();
  }

 private:
  const Shared<T>& s_;
};

// Scoped write access: one writer alone.
template <typename T>
class QUORVEL_SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(Shared<T>& s)
      QUORVEL_EXCLUSIVE_LOCK_FUNCTION(s.control_.mutex_)
      : s_(s) {
    s.control_.mutex_.lock();
  }
  explicit WriteLock(const Ref<T>& r)
      QUORVEL_EXCLUSIVE_LOCK_FUNCTION(r->control_.mutex_)
      : WriteLock(*r) {}
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock() QUORVEL_UNLOCK_FUNCTION() { s_.control_.mutex_.unlock(); }

  T& operator*() const QUORVEL_NO_THREAD_SAFETY_ANALYSIS { return s_.value(); }
  T* operator->() const QUORVEL_NO_THREAD_SAFETY_ANALYSIS {
    return &s_.value();
  }

 private:
  Shared<T>& s_;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SYSTEM_SHARED_H_
