// Handles and locks taken, moved and released from several threads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "workbook/structs/sheet.h"

namespace workbook {
namespace {

struct Counted {
  static inline std::atomic<int> alive{0};
  int value = 0;
  Counted() { ++alive; }
  Counted(const Counted& o) : value(o.value) { ++alive; }
  ~Counted() { --alive; }
};

TEST(Ref, CopyMoveAdoptRelease) {
  {
    Ref<Counted> a = Shared<Counted>::make();
    Ref<Counted> b = a;
    EXPECT_EQ(a->use_count(), 2u);
    Ref<Counted> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->use_count(), 2u);
    Shared<Counted>* raw = c.release();
    EXPECT_EQ(a->use_count(), 2u);
    Ref<Counted> d = Ref<Counted>::adopt(raw);
    EXPECT_EQ(d, a);
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(SharedThreads, HandlesAndLocksAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  CellRef cell = Shared<Cell>::make(new_cell(1, 1, std::nullopt));
  SheetRef sheet = Shared<Sheet>::make();
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        CellRef mine = cell;               // take a handle
        CellRef moved = std::move(mine);   // move it
        if ((i + t) % 4 == 0) {
          WriteLock<Cell> w(moved);
          // Two fields written together must be read together.
          w->coordinate = Coordinate{static_cast<std::uint32_t>(i), 7};
          w->value = static_cast<std::int32_t>(i);
        } else {
          ReadLock<Cell> r(moved);
          auto* v = std::get_if<std::int32_t>(&r->value);
          if (v && static_cast<std::uint32_t>(*v) != r->coordinate.row) ++torn;
        }
        if (i % 64 == 0) {
          WriteLock<Sheet> w(sheet);
          w->merge_cells.push_back({0, 0, 0, 0});
        } else if (i % 16 == 0) {
          ReadLock<Sheet> r(sheet);
          (void)r->merge_cells.size();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(cell->use_count(), 1u);
  EXPECT_EQ(ReadLock<Sheet>(sheet)->merge_cells.size(),
            static_cast<std::size_t>(kThreads) * ((kRounds + 63) / 64));
}

// Cells made on one thread and dropped on another, while writers and readers
// share the count-and-lock word: no block is handed out twice, and every cell
// keeps the text it was made with.
TEST(SharedThreads, PooledCellsMadeAndDroppedAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  std::vector<std::vector<CellRef>> handed(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<CellRef> mine;
      for (int i = 0; i < kRounds; ++i) {
        std::string text = "cell " + std::to_string(t) + " " + std::to_string(i);
        mine.push_back(Shared<Cell>::make(new_cell(1, 1, text)));
        if (i % 3 == 0) mine.erase(mine.begin() + i % static_cast<int>(mine.size()));
      }
      for (const CellRef& c : mine) {
        CellRef extra = c;
        ReadLock<Cell> r(extra);
        const std::string text = value_to_text(r->value);
        if (text.rfind("cell " + std::to_string(t) + " ", 0) != 0) ++wrong;
      }
      handed[t] = std::move(mine);
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  // Each thread now drops the cells another one made.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { handed[(t + 1) % kThreads].clear(); });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The thread sanitizer keeps shadow memory for what was mapped.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResidentMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kResidentMeasurable = false;
#else
constexpr bool kResidentMeasurable = true;
#endif
#else
constexpr bool kResidentMeasurable = true;
#endif

// The resident size of the process in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Freed cells are handed out again before new memory is taken, and once all
// cells of a slab are gone its memory goes back to the system.
TEST(Shared, PooledCellsGiveTheirMemoryBack) {
#ifdef QUORVEL_PLAIN_ALLOCATION
  GTEST_SKIP() << "cells come from the ordinary allocator here";
#endif
  constexpr std::size_t kCells = 1 << 20;
  constexpr std::size_t kSlack = std::size_t{4} << 20;
  std::vector<CellRef> cells(kCells);  // its pages touched before measuring
  const std::size_t before = resident_bytes();
  for (CellRef& c : cells) c = Shared<Cell>::make(new_cell(1, 1, "x"));
  const std::size_t full = resident_bytes();
  if (kResidentMeasurable) {
    ASSERT_GT(full, before + kCells * 32);
  }
  for (std::size_t i = 0; i < kCells; i += 2) cells[i] = CellRef();
  for (std::size_t i = 0; i < kCells; i += 2) {
    cells[i] = Shared<Cell>::make(new_cell(2, 2, "y"));
  }
  if (kResidentMeasurable) {
    EXPECT_LT(resident_bytes(), full + kSlack);
  }
  EXPECT_EQ(value_to_text(ReadLock<Cell>(cells[1])->value), "x");
  EXPECT_EQ(value_to_text(ReadLock<Cell>(cells[2])->value), "y");
  for (CellRef& c : cells) c = CellRef();
  if (kResidentMeasurable) {
    EXPECT_LT(resident_bytes(), before + kSlack);
  }
}

// A child process makes and drops cells from the pool it inherited.
TEST(Shared, PooledCellsInAForkedChild) {
  std::vector<CellRef> before;
  for (int i = 0; i < 1000; ++i) {
    before.push_back(Shared<Cell>::make(new_cell(1, 1, "before")));
  }
  before.resize(500);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<CellRef> mine;
    for (int i = 0; i < 100000; ++i) {
      mine.push_back(Shared<Cell>::make(new_cell(2, 2, "child")));
    }
    bool ok = value_to_text(ReadLock<Cell>(mine.back())->value) == "child" &&
              value_to_text(ReadLock<Cell>(before.front())->value) == "before";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace workbook
