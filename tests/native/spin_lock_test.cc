// CountedSpinLock: the lock and the reference count share one word, so each
// must leave the other alone, and writers must not starve behind readers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "workbook/system/spin_lock.h"

namespace workbook {
namespace {

TEST(CountedSpinLock, CountAndLockDoNotDisturbEachOther) {
  CountedSpinLock lock;
  EXPECT_EQ(lock.count(), 1u);
  lock.acquire();
  lock.lock();
  EXPECT_FALSE(lock.try_lock());
  lock.acquire();
  EXPECT_EQ(lock.count(), 3u);
  lock.unlock();
  lock.lock_shared();
  lock.lock_shared();
  EXPECT_FALSE(lock.try_lock());  // readers hold it
  EXPECT_FALSE(lock.release());
  lock.unlock_shared();
  lock.unlock_shared();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
  EXPECT_FALSE(lock.release());
  EXPECT_TRUE(lock.release());  // the last reference
}

// Writers count under the lock while readers check that no writer is inside
// and other threads change the reference count: every increment survives and
// no reader ever sees a writer.
TEST(CountedSpinLockThreads, ExclusionUnderContention) {
  CountedSpinLock lock;
  long total = 0;
  std::atomic<bool> writer_inside{false};
  std::atomic<int> broken{0};
  constexpr int kWriters = 4, kReaders = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<CountedSpinLock> hold(lock);
        writer_inside.store(true, std::memory_order_relaxed);
        ++total;
        writer_inside.store(false, std::memory_order_relaxed);
      }
    });
  }
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        lock.acquire();
        {
          std::shared_lock<CountedSpinLock> hold(lock);
          if (writer_inside.load(std::memory_order_relaxed)) ++broken;
        }
        lock.release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(total, long{kWriters} * kRounds);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(lock.count(), 1u);
}

}  // namespace
}  // namespace workbook
