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
#ifndef QUORVEL_WORKBOOK_SHARED_H_
#define QUORVEL_WORKBOOK_SHARED_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include <pthread.h>
#include <sys/mman.h>

#include "workbook/big_allocator.h"
#include "workbook/checked_lock.h"
#include "workbook/plain_allocation.h"
#include "workbook/thread_annotations.h"

namespace workbook {

struct Cell;
struct Comment;

// A reader/writer spin lock and a reference count in one 64-bit word: the
// count in the low half, the lock in the high half (a writer bit, a bit for a
// waiting writer, which holds new readers back, and the reader count). The
// count is changed by plain atomic adds, the lock by adds and
// compare-and-swap on the whole word, so neither disturbs the other.
// Safe for use from any thread; not reentrant.
class CountedSpinLock {
 public:
  CountedSpinLock() = default;
  CountedSpinLock(const CountedSpinLock&) = delete;
  CountedSpinLock& operator=(const CountedSpinLock&) = delete;

  void lock() {
    for (Backoff b;; b.pause()) {
      std::uint64_t s = word_.load(std::memory_order_relaxed);
      if ((s & kBusy) == 0) {
        if (word_.compare_exchange_weak(s, (s & kCount) | kWriter,
                                        std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
          return;
        }
      } else if ((s & kPending) == 0) {
        word_.fetch_or(kPending, std::memory_order_relaxed);
      }
    }
  }
  bool try_lock() {
    std::uint64_t s = word_.load(std::memory_order_relaxed);
    while ((s & kBusy) == 0) {
      if (word_.compare_exchange_weak(s, (s & kCount) | kWriter,
                                      std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unlock() {
    word_.fetch_and(~(kWriter | kPending), std::memory_order_release);
  }

  void lock_shared() {
    for (Backoff b;; b.pause()) {
      std::uint64_t s = word_.load(std::memory_order_relaxed);
      if ((s & (kWriter | kPending)) == 0) {
        s = word_.fetch_add(kReader, std::memory_order_acquire);
        if ((s & kWriter) == 0) return;
        word_.fetch_sub(kReader, std::memory_order_relaxed);
      }
    }
  }
  void unlock_shared() {
    word_.fetch_sub(kReader, std::memory_order_release);
  }

  // The reference count, which starts at one.
  void acquire() { word_.fetch_add(1, std::memory_order_relaxed); }
  // True when this dropped the last reference.
  bool release() {
    return (word_.fetch_sub(1, std::memory_order_acq_rel) & kCount) == 1;
  }
  std::uint32_t count() const {
    return static_cast<std::uint32_t>(word_.load(std::memory_order_relaxed) &
                                      kCount);
  }

 private:
  static constexpr std::uint64_t kCount = 0xffffffffu;
  static constexpr std::uint64_t kWriter = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kPending = std::uint64_t{1} << 33;
  static constexpr std::uint64_t kReader = std::uint64_t{1} << 34;
  static constexpr std::uint64_t kBusy = ~(kCount | kPending);  // any holder

  // Spins a little longer each time, then gives the processor away.
  class Backoff {
   public:
    void pause() {
      if (spins_ <= 16) {
        for (int i = 0; i < spins_; ++i) relax();
        spins_ *= 2;
      } else {
        std::this_thread::yield();
      }
    }

   private:
    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
      __asm__ __volatile__("yield");
#endif
    }
    int spins_ = 1;
  };

  std::atomic<std::uint64_t> word_{1};
};

// A pool of equal blocks of Size bytes for one holder type: blocks are cut
// from slabs with no per-block header. Thread-safe. Under AddressSanitizer
// the blocks come from the ordinary allocator, so that a stale handle is
// still caught.
//
// Each slab is aligned to its size (a mapping of its own, or a piece of a
// larger one: map_slab) and starts with a header: the slab's count of blocks
// in use and its list of free blocks, so that a block's slab is found from
// the block's address. A slab whose blocks are all free goes back to the
// system (one such slab is kept for reuse), so that dropping a large book
// gives its memory back. New blocks
// come from a slab with free blocks first, else from the slab being cut.
template <std::size_t Size, std::size_t Align>
class BlockPool {
 public:
  static void* allocate() {
#ifdef QUORVEL_PLAIN_ALLOCATION
    return ::operator new(Size, std::align_val_t{Align});
#else
    std::lock_guard<std::mutex> hold(mutex_);
    if (Slab* s = partial_) {
      Node* n = s->free;
      s->free = n->next;
      if (s->free == nullptr) unlink_partial(s);
      ++s->live;
      return n;
    }
    if (next_ == end_) grow();
    void* p = next_;
    next_ += kBlock;
    ++cutting_->live;
    return p;
#endif
  }

  static void deallocate(void* p) noexcept {
#ifdef QUORVEL_PLAIN_ALLOCATION
    ::operator delete(p, std::align_val_t{Align});
#else
    std::lock_guard<std::mutex> hold(mutex_);
    Slab* s = slab_of(p);
    if (--s->live == 0) {
      empty(s);
      return;
    }
    auto* n = static_cast<Node*>(p);
    n->next = s->free;
    if (s->free == nullptr) link_partial(s);
    s->free = n;
#endif
  }

 private:
  struct Node {
    Node* next;
  };
  // REQUIRES (every field): mutex_ is held.
  struct Slab {
    Node* free;          // blocks given back, not yet handed out again
    std::size_t live;    // blocks handed out
    Slab* prev_partial;  // the list of slabs with free blocks
    Slab* next_partial;
  };
  static constexpr std::size_t kAlign =
      Align > alignof(Node) ? Align : alignof(Node);
  static constexpr std::size_t kBlock =
      ((Size > sizeof(Node) ? Size : sizeof(Node)) + kAlign - 1) &
      ~(kAlign - 1);
  static constexpr std::size_t kHead =
      (sizeof(Slab) + kAlign - 1) & ~(kAlign - 1);
  static constexpr std::size_t kSlab = std::size_t{256} << 10;
  static constexpr std::size_t kRegion = kHugePage;
  static_assert(kAlign <= kHead && kHead + kBlock <= kSlab);
  static_assert(kRegion % kSlab == 0);

  static Slab* slab_of(void* p) {
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) &
                                   ~std::uintptr_t{kSlab - 1});
  }
  static char* first_block(Slab* s) {
    return reinterpret_cast<char*>(s) + kHead;
  }
  static char* end_of_blocks(Slab* s) {
    return first_block(s) + (kSlab - kHead) / kBlock * kBlock;
  }

  // REQUIRES: mutex_ is held.
  static void link_partial(Slab* s) {
    s->prev_partial = nullptr;
    s->next_partial = partial_;
    if (partial_ != nullptr) partial_->prev_partial = s;
    partial_ = s;
  }
  // REQUIRES: mutex_ is held; s is on the list.
  static void unlink_partial(Slab* s) {
    if (s->prev_partial != nullptr) {
      s->prev_partial->next_partial = s->next_partial;
    } else {
      partial_ = s->next_partial;
    }
    if (s->next_partial != nullptr) {
      s->next_partial->prev_partial = s->prev_partial;
    }
  }

  // A slab whose last block came back. The slab being cut starts again
  // from its first block; another one is kept as the spare or unmapped.
  // REQUIRES: mutex_ is held.
  static void empty(Slab* s) noexcept {
    if (s->free != nullptr) unlink_partial(s);
    s->free = nullptr;
    if (s == cutting_) {
      next_ = first_block(s);
      return;
    }
    if (spare_ == nullptr) {
      spare_ = s;
    } else {
      munmap(s, kSlab);
    }
  }

  // A fresh slab. The first kRegion bytes of slabs are mappings of their
  // own; later ones are cut from regions of kRegion bytes advised for huge
  // pages. A scan of a large sheet reads its cells scattered over the
  // blocks, and with huge pages it seldom waits for an address translation:
  // a first search over a million cells takes about an eighth less time.
  // A few cells still take no more than a slab. Throws std::bad_alloc.
  // REQUIRES: mutex_ is held.
  static Slab* map_slab() {
    if (region_next_ == region_end_) {
      if (slabs_mapped_ < kRegion / kSlab) {
        ++slabs_mapped_;
        return static_cast<Slab*>(map_aligned(kSlab, kSlab));
      }
      auto* region = static_cast<char*>(map_aligned(kRegion, kRegion));
      advise_huge_pages(region, kRegion);
      region_next_ = region;
      region_end_ = region + kRegion;
    }
    return reinterpret_cast<Slab*>(std::exchange(region_next_,
                                                 region_next_ + kSlab));
  }

  // REQUIRES: mutex_ is held.
  static void grow() {
    // A child forked while another thread held the pool's lock would find it
    // held for ever; the fork waits for the lock instead, as malloc's does.
    if (!fork_guarded_) {
      fork_guarded_ = pthread_atfork([] { mutex_.lock(); },
                                     [] { mutex_.unlock(); },
                                     [] { mutex_.unlock(); }) == 0;
    }
    Slab* s = spare_ != nullptr ? std::exchange(spare_, nullptr) : map_slab();
    s->free = nullptr;
    s->live = 0;
    // The slab cut up so far has all its blocks in use (freed ones would have
    // been handed out first, and an empty one starts again); once empty it
    // goes like any other.
    cutting_ = s;
    next_ = first_block(s);
    end_ = end_of_blocks(s);
  }

  static inline std::mutex mutex_;
  static inline Slab* partial_ = nullptr;  // slabs with free blocks
  static inline Slab* cutting_ = nullptr;  // the slab new blocks are cut from
  static inline char* next_ = nullptr;     // its next uncut block
  static inline char* end_ = nullptr;
  static inline Slab* spare_ = nullptr;    // an empty slab kept for reuse
  static inline std::size_t slabs_mapped_ = 0;  // on their own (map_slab)
  static inline char* region_next_ = nullptr;   // the region's uncut slabs
  static inline char* region_end_ = nullptr;
  static inline bool fork_guarded_ = false;
};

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

#endif  // QUORVEL_WORKBOOK_SHARED_H_
