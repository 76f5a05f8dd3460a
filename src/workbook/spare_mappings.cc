#include "workbook/spare_mappings.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "workbook/fork_gate.h"

namespace workbook::internal {
namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
  char* start;
  Clock::time_point until;  // unmapped from then on
};

struct Spares {
  // Taken inside a ForkPass only, and never across an unmapping.
  std::mutex mu;
  std::multimap<std::size_t, Kept> kept;  // by size; guarded by mu
  std::size_t bytes = 0;                  // their sizes' sum; guarded by mu
  bool running = false;  // a releaser thread exists; guarded by mu
};

// Never destroyed: the releaser thread may still run while the process
// exits.
Spares& spares() {
  static Spares* s = new Spares;
  return *s;
}

std::size_t page_size() {
  static const std::size_t page =
      static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Unmaps maps, one call per run of adjacent mappings: each call flushes the
// TLB of every core the process runs on, and a column's chunks often lie
// next to each other.
void unmap_runs(std::vector<SpareMapping>& maps) noexcept {
  std::sort(maps.begin(), maps.end(),
            [](const SpareMapping& a, const SpareMapping& b) {
              return a.start < b.start;
            });
  for (std::size_t i = 0; i < maps.size();) {
    char* const start = maps[i].start;
    char* end = start + maps[i].size;
    for (++i; i < maps.size() && maps[i].start == end; ++i) {
      end += maps[i].size;
    }
    munmap(start, static_cast<std::size_t>(end - start));
  }
  maps.clear();
}

void unmap_each(std::multimap<std::size_t, Kept>& kept) noexcept {
  for (const auto& [size, k] : kept) munmap(k.start, size);
  kept.clear();
}

// Unmaps what has waited kKeepFor, sleeping until the next one has; ends
// when nothing is kept.
void* run_releaser(void*) {
  Spares& s = spares();
  std::vector<SpareMapping> expired;
  for (;;) {
    bool last = false;
    Clock::time_point next = Clock::time_point::max();
    {
      ForkPass pass;
      std::lock_guard<std::mutex> lock(s.mu);
      const Clock::time_point now = Clock::now();
      bool listed = true;
      try {
        expired.reserve(s.kept.size());
      } catch (...) {
        listed = false;  // each unmapped here, under the lock
      }
      for (auto it = s.kept.begin(); it != s.kept.end();) {
        if (it->second.until > now) {
          next = std::min(next, it->second.until);
          ++it;
          continue;
        }
        if (listed) {
          expired.push_back(SpareMapping{it->second.start, it->first});
        } else {
          munmap(it->second.start, it->first);
        }
        s.bytes -= it->first;
        it = s.kept.erase(it);
      }
      if (s.kept.empty()) {
        s.running = false;
        last = true;
      }
    }
    unmap_runs(expired);
    if (last) return nullptr;
    std::this_thread::sleep_until(next);
  }
}

bool start_releaser() noexcept {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool started = false;
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0) {
    // It sorts and unmaps: a small stack is plenty, and spares the address
    // space of a 32-bit process.
    (void)pthread_attr_setstacksize(&attr, std::size_t{64} << 10);
    // Signals are for the interpreter's threads, never this one.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    started = pthread_create(&thread, &attr, run_releaser, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  pthread_attr_destroy(&attr);
  return started;
}

// The child of a fork has no releaser thread: it unmaps its copies of the
// kept mappings itself. The lock is free: it is only taken inside a pass.
void after_fork_in_child() {
  Spares& s = spares();
  s.running = false;
  s.bytes = 0;
  unmap_each(s.kept);
}

// Registered when the library is loaded, before anything is kept.
const bool g_registered =
    pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;

}  // namespace

void keep_spare_mappings(std::vector<SpareMapping>& maps) noexcept {
  (void)g_registered;
  if (maps.empty()) return;
  Spares& s = spares();
  const std::size_t page = page_size();
  const Clock::time_point until = Clock::now() + kKeepFor;
  bool start = false;
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(s.mu);
    std::size_t kept = 0;
    try {
      for (; kept < maps.size(); ++kept) {
        const std::size_t size = (maps[kept].size + page - 1) / page * page;
        s.kept.emplace(size, Kept{maps[kept].start, until});
        s.bytes += size;
      }
    } catch (...) {
      // No room to list the rest: they are unmapped below.
    }
    maps.erase(maps.begin(), maps.begin() + static_cast<std::ptrdiff_t>(kept));
    if (!s.running && !s.kept.empty()) s.running = start = true;
  }
  for (SpareMapping& m : maps) munmap(m.start, m.size);
  maps.clear();
  if (start && !start_releaser()) {
    // No thread will come: what is kept, this thread's and what others
    // handed over meanwhile, goes now.
    std::multimap<std::size_t, Kept> gone;
    {
      ForkPass pass;
      std::lock_guard<std::mutex> lock(s.mu);
      gone.swap(s.kept);
      s.bytes = 0;
      s.running = false;
    }
    unmap_each(gone);
  }
}

void unmap_mappings(std::vector<SpareMapping>& maps) noexcept {
  const std::size_t page = page_size();
  for (SpareMapping& m : maps) m.size = (m.size + page - 1) / page * page;
  unmap_runs(maps);
}

SpareMapping take_spare_mapping(std::size_t size) noexcept {
  Spares& s = spares();
  const std::size_t slack = size / 8 + page_size();
  const std::size_t most = size > SIZE_MAX - slack ? SIZE_MAX : size + slack;
  ForkPass pass;
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.kept.lower_bound(size);
  if (it == s.kept.end() || it->first > most) return SpareMapping{};
  SpareMapping m{it->second.start, it->first};
  s.bytes -= it->first;
  s.kept.erase(it);
  return m;
}

void release_spare_mappings() noexcept {
  Spares& s = spares();
  std::multimap<std::size_t, Kept> gone;
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(s.mu);
    gone.swap(s.kept);
    s.bytes = 0;
  }
  unmap_each(gone);
}

std::size_t spare_mapping_bytes() {
  Spares& s = spares();
  ForkPass pass;
  std::lock_guard<std::mutex> lock(s.mu);
  return s.bytes;
}

}  // namespace workbook::internal
