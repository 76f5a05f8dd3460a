#include "workbook/system/pool.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace workbook {
namespace {

class PoolSizes : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { pool::set_pool_size_for_testing(GetParam()); }
  void TearDown() override { pool::set_pool_size_for_testing(0); }
};

TEST_P(PoolSizes, FindFirstGivesLowestQualifyingPosition) {
  EXPECT_EQ(pool::size(), GetParam());
  const std::size_t n = 100000;
  // Every 7th position from 4321 on qualifies; the answer never varies.
  for (int run = 0; run < 20; ++run) {
    auto k = pool::find_first(n, [](std::size_t i) {
      return i >= 4321 && i % 7 == 0;
    });
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(*k, 4326u);
  }
  EXPECT_EQ(pool::find_first(n, [](std::size_t) { return false; }),
            std::nullopt);
  EXPECT_EQ(pool::find_first(0, [](std::size_t) { return true; }),
            std::nullopt);
  EXPECT_EQ(pool::find_first(1, [](std::size_t) { return true; }), 0u);
  EXPECT_EQ(pool::find_first(n, [&](std::size_t i) { return i == n - 1; }),
            n - 1);
}

TEST_P(PoolSizes, FilterKeepsListOrder) {
  const std::size_t n = 100003;
  auto keep = [](std::size_t i, auto& out) {
    if (i % 3 == 0) out.push_back(i);
    if (i % 1000 == 0) out.push_back(i);  // two items from one position
  };
  auto kept = pool::filter<std::size_t>(n, keep);
  std::vector<std::size_t> want;
  for (std::size_t i = 0; i < n; ++i) keep(i, want);
  EXPECT_EQ(kept, want);
  // The pieces as the workers left them, read one after another.
  auto pieces = pool::filter_pieces<std::size_t>(
      n, [&](std::size_t lo, std::size_t hi, std::vector<std::size_t>& out) {
        for (std::size_t i = lo; i < hi; ++i) keep(i, out);
      });
  std::vector<std::size_t> read;
  for (const auto& piece : pieces) {
    read.insert(read.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(read, want);
  EXPECT_TRUE(
      (pool::filter<int>(0, [](std::size_t, auto& out) { out.push_back(1); }))
          .empty());
}

struct Keyed {
  std::uint64_t key;
  std::uint32_t at;  // the entry's place before the sort
  friend bool operator==(const Keyed&, const Keyed&) = default;
};

// Sorts by key with equal keys in their first order, over every key width
// (digits the keys share are passed over) and across the pieces.
TEST_P(PoolSizes, SortByKeyIsStable) {
  std::mt19937_64 rng(7);
  for (std::uint64_t max_key : {std::uint64_t{0}, std::uint64_t{1000},
                                std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    for (std::size_t n : {std::size_t{1}, std::size_t{1000},
                          std::size_t{300001}}) {
      std::vector<Keyed> v(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Every fourth key shared with the last one: ties to keep in order.
        const std::uint64_t key =
            i % 4 == 3 ? v[i - 1].key
                       : (max_key == ~std::uint64_t{0} ? rng()
                                                       : rng() % (max_key + 1));
        v[i] = {key, static_cast<std::uint32_t>(i)};
      }
      std::vector<Keyed> want = v;
      std::stable_sort(want.begin(), want.end(),
                       [](const Keyed& a, const Keyed& b) {
                         return a.key < b.key;
                       });
      std::vector<Keyed> scratch(n);
      const Keyed* sorted =
          pool::sort_by_key(v.data(), scratch.data(), n, max_key);
      EXPECT_EQ(std::vector<Keyed>(sorted, sorted + n), want)
          << "max_key " << max_key << ", n " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pool, PoolSizes, ::testing::Values(1, 2, 8));

TEST(PoolSize, ParsesOnlyPositiveIntegers) {
  EXPECT_EQ(pool::parse_num_threads(nullptr), std::nullopt);
  EXPECT_EQ(pool::parse_num_threads(""), std::nullopt);
  EXPECT_EQ(pool::parse_num_threads("0"), std::nullopt);
  EXPECT_EQ(pool::parse_num_threads("-2"), std::nullopt);
  EXPECT_EQ(pool::parse_num_threads(" 4"), std::nullopt);
  EXPECT_EQ(pool::parse_num_threads("4x"), std::nullopt);
  EXPECT_EQ(pool::parse_num_threads("2.5"), std::nullopt);
  EXPECT_EQ(pool::parse_num_threads("3"), 3u);
  EXPECT_EQ(pool::parse_num_threads("0016"), 16u);
  EXPECT_EQ(pool::parse_num_threads("99999999999999999999999"), 1024u);
}

// Waits for pid for at most timeout; kills it on expiry. Returns the status
// or -1 on a hang.
int wait_with_timeout(pid_t pid, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The scheduler fixes its own thread limit when first used, so a pool made
// under a CPU mask needs a fresh process: PoolSetting runs this binary again
// with only this test, under the mask and with QUORVEL_NUM_THREADS set. The
// child reports what it got on stdout; the parent judges it.
TEST(PoolSettingChild, DISABLED_ReportsThePoolItGot) {
  const auto start = std::chrono::steady_clock::now();
  const auto hit = pool::find_first(100000, [](std::size_t i) {
    return i == 99999;
  });
  const auto first_us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const std::size_t size = pool::size();
  // Each piece waits, up to a deadline, until every thread of the pool has
  // held one: only threads really running pool work are counted.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(2);
  std::mutex mu;
  std::condition_variable changed;
  std::set<std::thread::id> seen;
  pool::filter_pieces<int>(1000, [&](std::size_t, std::size_t,
                                     std::vector<int>&) {
    std::unique_lock<std::mutex> lock(mu);
    seen.insert(std::this_thread::get_id());
    changed.notify_all();
    changed.wait_until(lock, deadline, [&] { return seen.size() >= size; });
  });
  std::printf("pool-child: hit=%zu size=%zu threads=%zu first_us=%lld\n",
              hit.value_or(0), size, seen.size(),
              static_cast<long long>(first_us.count()));
}

struct MaskCase {
  int cpus;           // in the child's affinity mask
  std::size_t asked;  // QUORVEL_NUM_THREADS
};

class PoolSetting : public ::testing::TestWithParam<MaskCase> {};

// The pool has the size asked for even beyond the CPUs of the affinity
// mask (a setting made for the whole machine, run under taskset or in a
// container), whether or not it is beyond the machine's online CPUs: no
// wait for workers that never come, nothing on stderr.
TEST_P(PoolSetting, SizeBeyondTheAffinityMaskIsKept) {
  const MaskCase c = GetParam();
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < c.cpus) {
    GTEST_SKIP() << "this process may use fewer than " << c.cpus << " CPUs";
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c.cpus; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &mask);
      ++taken;
    }
  }
  // Made before fork: the child only calls what is safe after it.
  std::vector<std::string> env_text = {"QUORVEL_NUM_THREADS=" +
                                       std::to_string(c.asked)};
  for (char** e = environ; *e != nullptr; ++e) {
    // GTEST_ variables (sharding, output files) could keep the child's
    // test from running.
    if (std::strncmp(*e, "QUORVEL_NUM_THREADS=", 20) != 0 &&
        std::strncmp(*e, "GTEST_", 6) != 0) {
      env_text.emplace_back(*e);
    }
  }
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=PoolSettingChild.*";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe, filter, disabled, nullptr};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (sched_setaffinity(0, sizeof mask, &mask) != 0 ||
        dup2(fileno(out), STDOUT_FILENO) < 0 ||
        dup2(fileno(err), STDERR_FILENO) < 0) {
      _exit(126);
    }
    execve(exe, argv, env.data());
    _exit(127);
  }
  const int status = wait_with_timeout(pid, std::chrono::seconds(20));
  auto read_all = [](std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int ch; (ch = std::fgetc(f)) != EOF;) {
      text.push_back(static_cast<char>(ch));
    }
    std::fclose(f);
    return text;
  };
  const std::string out_text = read_all(out);
  const std::string err_text = read_all(err);
  ASSERT_NE(status, -1) << "child hung";
  ASSERT_TRUE(WIFEXITED(status)) << out_text;
  if (WEXITSTATUS(status) == 127) {
    // An emulator (qemu-user without binfmt) may not run the binary again.
    GTEST_SKIP() << "this binary cannot be run again here";
  }
  ASSERT_EQ(WEXITSTATUS(status), 0) << out_text << err_text;
  EXPECT_EQ(err_text, "");
  const std::size_t at = out_text.find("pool-child: ");
  ASSERT_NE(at, std::string::npos) << out_text;
  std::size_t hit = 0, size = 0, threads = 0;
  long long first_us = 0;
  ASSERT_EQ(std::sscanf(out_text.c_str() + at,
                        "pool-child: hit=%zu size=%zu threads=%zu "
                        "first_us=%lld",
                        &hit, &size, &threads, &first_us),
            4)
      << out_text;
  EXPECT_EQ(hit, 99999u);
  EXPECT_EQ(size, c.asked);
  EXPECT_EQ(threads, c.asked);
  // Making the pool takes a few milliseconds; waiting for workers that
  // never start takes hundreds.
  EXPECT_LT(first_us, 100000) << "first search took " << first_us << " us";
}

// 1 CPU asking for 3; 4 CPUs asking for 6, between the mask and the online
// CPUs on a machine of 6 or more.
INSTANTIATE_TEST_SUITE_P(
    Pool, PoolSetting, ::testing::Values(MaskCase{1, 3}, MaskCase{4, 6}),
    [](const ::testing::TestParamInfo<MaskCase>& info) {
      return std::to_string(info.param.asked) + "On" +
             std::to_string(info.param.cpus) + "Cpus";
    });

TEST(PoolFork, ChildSearchesAfterParentUsedPool) {
  pool::set_pool_size_for_testing(4);
  const std::size_t n = 50000;
  auto pred = [](std::size_t i) { return i >= 30000 && i % 11 == 0; };
  ASSERT_EQ(pool::find_first(n, pred), 30008u);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // In the child: the pool's workers are gone; everything must still work.
    bool ok = pool::find_first(n, pred) == 30008u;
    auto kept = pool::filter<std::size_t>(n, [](std::size_t i, auto& out) {
      if (i % 5000 == 0) out.push_back(i);
    });
    ok = ok && kept.size() == 10 && kept.back() == 45000;
    std::vector<Keyed> v(200000), scratch(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i] = {v.size() - i, static_cast<std::uint32_t>(i)};
    }
    const Keyed* sorted =
        pool::sort_by_key(v.data(), scratch.data(), v.size(), v.size());
    ok = ok && sorted[0].key == 1 && sorted[v.size() - 1].key == v.size() &&
         pool::size() == 1;
    _exit(ok ? 0 : 1);
  }
  int status = wait_with_timeout(pid, std::chrono::seconds(20));
  ASSERT_NE(status, -1) << "child hung in its first search";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's pool is untouched.
  EXPECT_EQ(pool::find_first(n, pred), 30008u);
  EXPECT_EQ(pool::size(), 4u);
  pool::set_pool_size_for_testing(0);
}

// The process's mapped address space in bytes.
std::size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> kib) return kib * 1024;
  }
  return 0;
}

TEST(PoolLimits, NoRoomForWorkersLeavesTheCallingThread) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  const std::size_t used = mapped_bytes();
  ASSERT_GT(used, 0u);
  // Room for some allocations, not for one more worker stack and its room.
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(used + (std::size_t{8} << 20));
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  // qemu-user accepts the limit but does not apply it to the guest.
  void* beyond = mmap(nullptr, std::size_t{64} << 20, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (beyond != MAP_FAILED) {
    munmap(beyond, std::size_t{64} << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    GTEST_SKIP() << "address-space limits are not applied here";
  }
  pool::set_pool_size_for_testing(8);
  const std::size_t size = pool::size();
  const auto first = pool::find_first(50000, [](std::size_t i) {
    return i >= 30000 && i % 11 == 0;
  });
  std::vector<Keyed> v(200000), scratch(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = {v.size() - i, static_cast<std::uint32_t>(i)};
  }
  const Keyed* sorted =
      pool::sort_by_key(v.data(), scratch.data(), v.size(), v.size());
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(first, 30008u);
  EXPECT_TRUE(std::is_sorted(
      sorted, sorted + v.size(),
      [](const Keyed& a, const Keyed& b) { return a.key < b.key; }));
  // With the room back, a new pool has its workers again.
  pool::set_pool_size_for_testing(4);
  EXPECT_EQ(pool::size(), 4u);
  pool::set_pool_size_for_testing(0);
}

}  // namespace
}  // namespace workbook
