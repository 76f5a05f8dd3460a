// BlockPool: blocks are aligned, distinct while held, reused once given
// back, and safe to take and return from many threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "workbook/shared.h"

namespace workbook {
namespace {

// A size no holder type has, so these tests own their pool.
using Pool = BlockPool<72, 16>;

TEST(BlockPool, AlignedDistinctAndReused) {
  std::vector<void*> held;
  std::set<std::uintptr_t> seen;
  // More than one slab's worth.
  for (int i = 0; i < 5000; ++i) {
    void* p = Pool::allocate();
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    std::memset(p, 0xab, 72);  // the whole block is ours
    EXPECT_TRUE(seen.insert(reinterpret_cast<std::uintptr_t>(p)).second);
    held.push_back(p);
  }
  for (void* p : held) Pool::deallocate(p);
#ifndef QUORVEL_PLAIN_ALLOCATION
  // Given back blocks are taken again before any new memory.
  for (int i = 0; i < 100; ++i) {
    void* p = Pool::allocate();
    EXPECT_EQ(seen.count(reinterpret_cast<std::uintptr_t>(p)), 1u);
    Pool::deallocate(p);
  }
#endif
}

TEST(BlockPool, ManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> clobbered{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<unsigned char*> mine;
      for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 200; ++i) {
          auto* p = static_cast<unsigned char*>(Pool::allocate());
          std::memset(p, t, 72);
          mine.push_back(p);
        }
        for (unsigned char* p : mine) {
          for (int k = 0; k < 72; ++k) clobbered += p[k] != t;
          Pool::deallocate(p);
        }
        mine.clear();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(clobbered.load(), 0);
}

}  // namespace
}  // namespace workbook
