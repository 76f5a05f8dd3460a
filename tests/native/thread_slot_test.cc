#include "workbook/system/thread_slot.h"

#include <atomic>
#include <new>
#include <thread>

#include <gtest/gtest.h>

namespace workbook {
namespace {

std::atomic<int> g_live{0};

struct Counted {
  Counted() { ++g_live; }
  ~Counted() { --g_live; }
  int uses = 0;
};

// Each thread has its own object, kept across calls and deleted when the
// thread ends.
TEST(ThreadSlotThreads, OneObjectPerThreadDeletedAtThreadEnd) {
  static auto& slot = *new ThreadSlot<Counted>;
  Counted& mine = slot.get();
  ++mine.uses;
  EXPECT_EQ(&slot.get(), &mine);
  const int live = g_live.load();
  Counted* theirs = nullptr;
  std::thread other([&] {
    theirs = &slot.get();
    ++theirs->uses;
    ++slot.get().uses;
    EXPECT_EQ(theirs->uses, 2);
    EXPECT_EQ(g_live.load(), live + 1);
  });
  other.join();
  EXPECT_NE(theirs, &mine);
  EXPECT_EQ(g_live.load(), live);
  EXPECT_EQ(slot.get().uses, 1);
}

// A constructor that throws leaves nothing behind: the next get() tries
// again.
TEST(ThreadSlot, FailedMakingIsTriedAgain) {
  static bool fail = true;
  struct Flaky {
    Flaky() {
      if (fail) throw std::bad_alloc();
    }
  };
  static auto& slot = *new ThreadSlot<Flaky>;
  EXPECT_THROW(slot.get(), std::bad_alloc);
  fail = false;
  Flaky& made = slot.get();
  EXPECT_EQ(&slot.get(), &made);
}

}  // namespace
}  // namespace workbook
