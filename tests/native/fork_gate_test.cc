#include "workbook/system/fork_gate.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "workbook/regex.h"
#include "workbook/search/column_scan.h"
#include "workbook/search/text_column.h"
#include "workbook/system/block_pool.h"

namespace workbook {
namespace {

// Waits for pid at most timeout and kills it on expiry. Returns its status,
// or -1 when it hung.
int wait_with_timeout(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// One window that a fork may cut: the work a thread repeats in the parent,
// and the use of the same object that a child forked meanwhile makes.
struct Window {
  const char* name;
  int threads;  // that repeat the work at once
  std::function<void(int)> repeat;
  std::function<bool()> in_child;
};

// The searches' cache of a sheet, whose column handle is taken and replaced
// under a lock of its own.
const internal::SheetSearchCache& test_cache() {
  static auto& cache = *new internal::SheetSearchCache;
  return cache;
}

// The mappings a sheet keeps for its next column, kept and taken back
// under a lock of their own.
internal::SpareBlocks& test_spares() {
  static auto& spares = *new internal::SpareBlocks;
  return spares;
}

// Keeps a fresh mapping for reuse and takes one back.
bool keep_and_take(std::size_t pages) {
  const std::size_t size = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  test_spares().keep(static_cast<char*>(p), size);
  const std::pair<char*, std::size_t> m = test_spares().take(size);
  if (m.first == nullptr) return false;
  munmap(m.first, m.second);
  return true;
}

std::vector<Window> windows() {
  return {
      {"SearchCacheColumn", 2,
       [](int n) {
         if (n % 2 == 0) test_cache().set_column(nullptr);
         (void)test_cache().column();
       },
       [] {
         (void)test_cache().column();  // would wait for ever on a held lock
         return true;
       }},
      {"RegexCompile", 4,
       [](int n) {
         (void)Regex::compile("(x" + std::to_string(n) + "|y)+[a-c]{2,4}z?");
       },
       [] {
         Result<Regex> re = Regex::compile("^a(b|q)c$");
         return re.ok() && re->search("abc");
       }},
      // The child finds the list's lock free. (It starts no thread of its
      // own: qemu-user fails its own assertions on a thread started in a
      // child forked while other threads run.)
      {"SpareBlocks", 2,
       [](int n) { (void)keep_and_take(static_cast<std::size_t>(n % 3 + 1)); },
       [] {
         test_spares().release();
         return test_spares().bytes() == 0;
       }},
  };
}

class ForkInWindow : public ::testing::TestWithParam<int> {};

// Forks many times while another thread repeats the window's work; every
// child must use the same object at once and exit. A child that inherited a
// lock held would hang, and is killed after a timeout.
TEST_P(ForkInWindow, ChildUsesWhatItInherited) {
  const Window window = windows()[static_cast<std::size_t>(GetParam())];
  window.in_child();  // made before the threads start
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < window.threads; ++t) {
    workers.emplace_back([&, t] {
      for (int n = t << 20; !stop.load(std::memory_order_relaxed); ++n) {
        window.repeat(n);
      }
    });
  }
  // Forks are slow under the sanitizers: the count is bounded by time too.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int hung = 0, failed = 0;
  for (int k = 0; k < 1500 && hung == 0 &&
                  std::chrono::steady_clock::now() < deadline;
       ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(window.in_child() ? 0 : 1);
    int status = wait_with_timeout(pid, std::chrono::seconds(10));
    if (status == -1) {
      ++hung;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  stop = true;
  for (auto& th : workers) th.join();
  EXPECT_EQ(hung, 0) << window.name;
  EXPECT_EQ(failed, 0) << window.name;
}

INSTANTIATE_TEST_SUITE_P(Windows, ForkInWindow, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(
                               windows()[static_cast<std::size_t>(info.param)]
                                   .name);
                         });

// A fork waits for an open pass to close, and a pass opened while a fork
// waits opens after it.
TEST(ForkPass, ForkWaitsForOpenPasses) {
  std::atomic<bool> open{false};
  std::atomic<bool> closed{false};
  std::thread holder([&] {
    ForkPass pass;
    open = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    closed = true;
  });
  while (!open.load()) std::this_thread::yield();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(closed.load() ? 0 : 1);
  EXPECT_TRUE(closed.load());
  holder.join();
  int status = wait_with_timeout(pid, std::chrono::seconds(10));
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ForkPass after;  // the gate is open again
}

// The fork table's order: the gate closes before the slab pools' locks are
// taken, so a fork waits for a pass that allocates from a pool meanwhile.
// Taken the other way round, the fork would hold the pool's lock and wait
// for the pass, which waits for that lock: the watchdog ends the process.
TEST(ForkTable, GateClosesBeforePoolLocksAreTaken) {
  using Pool = BlockPool<40, 8>;  // a pool of its own
  Pool::deallocate(Pool::allocate());  // its lock is held across forks
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    const auto limit = std::chrono::seconds(30);
    if (!changed.wait_for(lock, limit, [&] { return done; })) {
      std::fputs("fork hung: a pool's lock was taken before the gate\n",
                 stderr);
      std::abort();
    }
  });
  std::atomic<bool> open{false};
  std::thread holder([&] {
    ForkPass pass;
    open = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Pool::deallocate(Pool::allocate());
  });
  while (!open.load()) std::this_thread::yield();
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  holder.join();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  changed.notify_all();
  watchdog.join();
  ASSERT_GE(pid, 0);
  int status = wait_with_timeout(pid, std::chrono::seconds(10));
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace workbook
