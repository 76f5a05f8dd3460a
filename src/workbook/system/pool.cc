#include "workbook/system/pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <exception>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "workbook/system/checked_lock.h"
#include "workbook/system/fork_gate.h"
#include "workbook/system/memory.h"

namespace workbook::pool {
namespace {

constexpr std::size_t kMaxThreads = 1024;

// Set in a child forked after the pool was made, or while it was being
// made: its workers are gone there, and the scheduler and g_mu may be in the
// middle of a change.
std::atomic<bool> g_forked{false};
// Set once the process starts making its pool.
std::atomic<bool> g_started{false};

// The pool; replaced only by set_pool_size_for_testing.
CheckedLock<std::mutex> g_mu;
std::atomic<tbb::task_arena*> g_arena{nullptr};
std::atomic<std::size_t> g_size{0};

std::size_t affinity_count() {
  // Grow the mask until it holds every CPU the kernel knows of.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return n > 0 ? static_cast<std::size_t>(n) : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// ceil(quota / period), or 0 without a usable quota.
std::size_t quota_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<std::size_t>((quota + period - 1) / period);
}

// The CPU quota of this process's cgroup in whole CPUs, or 0 without one.
std::size_t cgroup_quota() {
  std::string groups;
  std::vector<std::string> v2_dirs, v1_dirs;
  if (read_file("/proc/self/cgroup", groups)) {
    std::istringstream lines(groups);
    std::string line;
    while (std::getline(lines, line)) {
      // "id:controllers:path"
      std::size_t a = line.find(':');
      std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      std::string controllers = line.substr(a + 1, b - a - 1);
      std::string path = line.substr(b + 1);
      if (path == "/") path.clear();
      if (controllers.empty()) {
        v2_dirs.push_back("/sys/fs/cgroup" + path);
        continue;
      }
      std::istringstream names(controllers);
      std::string name;
      while (std::getline(names, name, ',')) {
        if (name == "cpu") {
          v1_dirs.push_back("/sys/fs/cgroup/" + controllers + path);
          v1_dirs.push_back("/sys/fs/cgroup/cpu" + path);
        }
      }
    }
  }
  // Inside a container the own group is often mounted as the root.
  v2_dirs.push_back("/sys/fs/cgroup");
  v1_dirs.push_back("/sys/fs/cgroup/cpu");
  for (const std::string& dir : v2_dirs) {
    std::string text;
    if (!read_file(dir + "/cpu.max", text)) continue;
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period)) continue;
    if (quota == "max") return 0;
    char* end = nullptr;
    long long q = std::strtoll(quota.c_str(), &end, 10);
    return *end == '\0' ? quota_cpus(q, period) : 0;
  }
  for (const std::string& dir : v1_dirs) {
    std::string q, p;
    if (!read_file(dir + "/cpu.cfs_quota_us", q) ||
        !read_file(dir + "/cpu.cfs_period_us", p)) {
      continue;
    }
    return quota_cpus(std::atoll(q.c_str()), std::atoll(p.c_str()));
  }
  return 0;
}

// SECTION: how many workers can start
//
// The scheduler starts its workers lazily, from whichever thread first has
// work for them, and a start that fails (no room for a stack, as under an
// address-space limit) throws where nothing can catch it and ends the
// process. So before the pool is made, the workers it will need are tried:
// as many threads as can run at once, each with a worker's stack and room
// to work beside it (a regex JIT stack, buffers, the C library's heap for
// the thread), are started together and ended again, while a share of the
// free address space stays untouched for the rest of the program. The pool
// is made no larger than what started, and then starts all its workers at
// once (start_workers), so that none is left to start later, when the room
// may be gone.

// Address space a worker needs beside its stack and its heap, and the least
// left over for the scheduler's and the program's own allocations once the
// last worker has started.
constexpr std::size_t kWorkerRoom = std::size_t{2} << 20;
constexpr std::size_t kSchedulerRoom = std::size_t{8} << 20;

// glibc gives each thread that allocates a heap of its own (an arena) until
// there are 8 per processor (2 on 32-bit systems), each reserving 64 MiB of
// address space (1 MiB on 32-bit systems) when it is made. Under a 3 GiB
// limit 48 such heaps fill the space, and the next worker cannot start.
// Other C libraries (musl) keep one heap for all threads.
std::size_t heap_room() {
#if defined(__GLIBC__)
  return sizeof(long) >= 8 ? std::size_t{64} << 20 : std::size_t{1} << 20;
#else
  return 0;
#endif
}

std::size_t heap_limit() {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return (sizeof(long) >= 8 ? 8 : 2) *
         static_cast<std::size_t>(cpus > 0 ? cpus : 1);
}

struct Gate {
  std::mutex mu;
  std::condition_variable opened;
  bool open = false;
};

void* wait_at_gate(void* arg) {
  Gate& gate = *static_cast<Gate*>(arg);
  std::unique_lock<std::mutex> lock(gate.mu);
  gate.opened.wait(lock, [&] { return gate.open; });
  return nullptr;
}

// Whether length more bytes of address space can be mapped now.
bool room_for(std::size_t length) {
  void* p = reserve_address_space(length);
  if (p == nullptr) return false;
  unmap(p, length);
  return true;
}

// The longest stretch of address space that can be mapped now, to within
// 1 MiB (at most a quarter of what the pointer size spans).
std::size_t largest_room() {
  std::size_t lo = 0;
  std::size_t hi = (std::numeric_limits<std::size_t>::max() >> 2) >> 20;
  while (lo < hi) {  // in MiB: lo fits, hi + 1 does not
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (room_for(mid << 20)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo << 20;
}

// How many of want threads with stacks of stack_size bytes (0: the
// default) can run at once now, each with its room to work, and a quarter
// of the free address space still free.
std::size_t startable_threads(std::size_t want, std::size_t stack_size) {
  std::vector<pthread_t> started;
  std::vector<std::pair<void*, std::size_t>> rooms;
  try {
    started.reserve(want);
    rooms.reserve(want);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  if (stack_size > 0 && pthread_attr_setstacksize(&attr, stack_size) != 0) {
    pthread_attr_destroy(&attr);
    return 0;
  }
  const std::size_t spare = std::max(kSchedulerRoom, largest_room() / 4);
  const std::size_t heaps = heap_limit();
  Gate gate;
  for (std::size_t i = 0; i < want; ++i) {
    // Held until every thread has started: the room each worker will fill.
    const std::size_t room = kWorkerRoom + (i < heaps ? heap_room() : 0);
    if (!room_for(stack_size + room + spare)) break;
    void* held = reserve_address_space(room);
    if (held == nullptr) break;
    rooms.emplace_back(held, room);
    pthread_t thread;
    if (pthread_create(&thread, &attr, wait_at_gate, &gate) != 0) break;
    started.push_back(thread);
  }
  pthread_attr_destroy(&attr);
  {
    std::lock_guard<std::mutex> lock(gate.mu);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  for (const auto& [held, room] : rooms) unmap(held, room);
  return started.size();
}

// Has the arena's n - 1 workers join it now, each on a piece that waits for
// the others: the scheduler starts them here, right after the room for them
// was found, rather than one by one on later searches. Gives up waiting when
// no worker has joined for a while (the scheduler may hold some back).
void start_workers(tbb::task_arena& arena, std::size_t n) {
  constexpr auto kPatience = std::chrono::milliseconds(200);
  std::mutex mu;
  std::condition_variable changed;
  std::size_t joined = 0;
  bool given_up = false;
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>&) {
          std::unique_lock<std::mutex> lock(mu);
          ++joined;
          changed.notify_all();
          while (joined < n && !given_up) {
            const std::size_t before = joined;
            if (!changed.wait_for(lock, kPatience, [&] {
                  return joined != before || given_up;
                })) {
              given_up = true;
            }
          }
          changed.notify_all();
        },
        tbb::simple_partitioner());
  });
}

// A thread's first exception makes the C++ runtime's per-thread exception
// state, which the C library allocates then (the runtime is loaded with the
// module) and, when that fails, ends the process. Each thread makes it
// before pool work, the calling thread on asking for the pool and workers on
// joining it, so that running out of memory later is a std::bad_alloc the
// caller receives.
void make_exception_state() {
  // Volatile: the call is declared pure, and its result otherwise unused.
  volatile int made = std::uncaught_exceptions();
  (void)made;
}

class ExceptionStateMaker : public tbb::task_scheduler_observer {
 public:
  explicit ExceptionStateMaker(tbb::task_arena& arena)
      : tbb::task_scheduler_observer(arena) {}
  void on_scheduler_entry(bool) override { make_exception_state(); }
};

void install(std::size_t n) QUORVEL_EXCLUSIVE_LOCKS_REQUIRED(g_mu) {
  // The scheduler starts no threads beyond its limit, by default the CPUs of
  // the affinity mask (fewer than the machine's online CPUs under taskset or
  // in a container): the arena would run short, start_workers would wait in
  // vain, and the scheduler would warn on stderr. So the limit is raised to n
  // whenever it is lower.
  static std::unique_ptr<tbb::global_control> limit;
  if (tbb::global_control::active_value(
          tbb::global_control::max_allowed_parallelism) < n) {
    limit = std::make_unique<tbb::global_control>(
        tbb::global_control::max_allowed_parallelism, n);
  }
  // A pool of one is the calling thread: no arena needed. An old arena is
  // kept alive rather than destroyed, since destroying it may wait on its
  // workers; only tests ever replace it.
  static auto* retired = new std::vector<tbb::task_arena*>();
  if (tbb::task_arena* old = g_arena.load(std::memory_order_acquire)) {
    retired->push_back(old);
  }
  if (n > 1) {
    const std::size_t stack = tbb::global_control::active_value(
        tbb::global_control::thread_stack_size);
    n = 1 + startable_threads(n - 1, stack);
  }
  tbb::task_arena* arena = nullptr;
  if (n > 1) {
    arena = new tbb::task_arena(static_cast<int>(n));
    // Made here rather than by the first work: an arena whose making failed
    // can never be used again (each later use waits on the failed attempt),
    // so it is set aside and the pool is the calling thread.
    try {
      arena->initialize();
      // Kept, as the arena is.
      static auto* makers = new std::vector<ExceptionStateMaker*>();
      auto maker = std::make_unique<ExceptionStateMaker>(*arena);
      makers->reserve(makers->size() + 1);
      maker->observe(true);
      makers->push_back(maker.release());
      start_workers(*arena, n);
    } catch (const std::exception&) {
      retired->push_back(arena);
      arena = nullptr;
      n = 1;
    }
  }
  g_arena.store(arena, std::memory_order_release);
  g_size.store(n, std::memory_order_release);
}

void make_pool() QUORVEL_LOCKS_EXCLUDED(g_mu) {
  // The fork hooks are installed when the library is loaded; asked for
  // again here so that no fork finds the pool begun but its hook missing.
  (void)install_fork_hooks();
  g_started.store(true);  // seen before g_mu is taken
  MutexLock<std::mutex> lock(g_mu);
  if (g_size.load(std::memory_order_acquire) != 0) return;
  std::optional<std::size_t> n =
      parse_num_threads(std::getenv("QUORVEL_NUM_THREADS"));
  install(n ? *n : default_size());
}

}  // namespace

std::optional<std::size_t> parse_num_threads(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(*p - '0'),
                              kMaxThreads + 1);
  }
  if (n == 0) return std::nullopt;
  return std::min(n, kMaxThreads);
}

std::size_t default_size() {
  std::size_t n = affinity_count();
  std::size_t quota = cgroup_quota();
  if (quota > 0 && quota < n) n = quota;
  return std::max<std::size_t>(n, 1);
}

std::size_t size() {
  if (g_forked.load(std::memory_order_relaxed)) return 1;
  if (g_size.load(std::memory_order_acquire) == 0) make_pool();
  return g_size.load(std::memory_order_acquire);
}

void set_pool_size_for_testing(std::size_t n) {
  if (g_size.load(std::memory_order_acquire) == 0) make_pool();
  MutexLock<std::mutex> lock(g_mu);
  if (n == 0) {
    std::optional<std::size_t> env =
        parse_num_threads(std::getenv("QUORVEL_NUM_THREADS"));
    n = env ? *env : default_size();
  }
  install(std::min(n, kMaxThreads));
}

namespace internal {

// A hook of the fork table (fork_gate.h).
void after_fork_in_child() {
  if (g_started.load(std::memory_order_relaxed)) {
    g_forked.store(true, std::memory_order_relaxed);
  }
}

tbb::task_arena* arena() {
  make_exception_state();
  if (g_forked.load(std::memory_order_relaxed)) return nullptr;
  if (g_size.load(std::memory_order_acquire) == 0) make_pool();
  return g_arena.load(std::memory_order_acquire);
}

}  // namespace internal
}  // namespace workbook::pool
