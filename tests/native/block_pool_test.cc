// BlockPool: blocks are aligned, distinct while held, reused once given
// back, and safe to take and return from many threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "workbook/system/block_pool.h"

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

// Resident counts show the pool's memory only where no sanitizer keeps
// memory of its own for what the program maps.
#if defined(__SANITIZE_THREAD__)
#define QUORVEL_TEST_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEL_TEST_SHADOW_MEMORY 1
#endif
#endif

#if !defined(QUORVEL_PLAIN_ALLOCATION) && !defined(QUORVEL_TEST_SHADOW_MEMORY)
long resident_pages() {
  long size = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int read = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident : -1;
}

// Past its first 2 MiB, a pool cuts its slabs from larger regions: those
// blocks too are distinct and whole, and their memory goes back when they
// are all given back.
TEST(BlockPool, LargePoolsGiveTheirMemoryBack) {
  using Big = BlockPool<200, 8>;  // a pool of its own
  constexpr std::size_t kBytes = std::size_t{48} << 20;
  const long page = sysconf(_SC_PAGESIZE);
  // Filled before the first count, so that only the pool's memory moves.
  std::vector<unsigned char*> held(kBytes / 200);
  const long before = resident_pages();
  for (std::size_t i = 0; i < held.size(); ++i) {
    auto* p = static_cast<unsigned char*>(Big::allocate());
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    std::memset(p, static_cast<int>(i), 200);
    held[i] = p;
  }
  const long full = resident_pages();
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(held[i][0], static_cast<unsigned char>(i));
    ASSERT_EQ(held[i][199], static_cast<unsigned char>(i));
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end());
  for (unsigned char* p : held) Big::deallocate(p);
  const long after = resident_pages();
  ASSERT_GT(before, 0);
  EXPECT_GT((full - before) * page, static_cast<long>(kBytes / 2));
  // What stays is the region being cut and the spare slab.
  EXPECT_LT((after - before) * page, 3L << 20);
}
#endif

TEST(BlockPoolThreads, ManyThreads) {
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
