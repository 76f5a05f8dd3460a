// CountedSpinLock: the lock and reference count of a Shared<Cell> or
// Shared<Comment> (shared.h), in one word.
#ifndef QUORVEL_WORKBOOK_SYSTEM_SPIN_LOCK_H_
#define QUORVEL_WORKBOOK_SYSTEM_SPIN_LOCK_H_

#include <atomic>
#include <cstdint>
#include <thread>

namespace workbook {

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

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SYSTEM_SPIN_LOCK_H_
