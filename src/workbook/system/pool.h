// The process-wide worker pool that runs every search and long sort, and the
// three parallel patterns built on it: find-first, order-keeping filter and
// sort by key. All functions are safe to call from any thread; the calling
// thread waits until the work is done (and takes part in it).
//
// Size: one worker per processor this process may use, that is the CPUs of
// its affinity mask, lowered to a cgroup CPU quota when one is set (cgroup v2
// cpu.max, or v1 cpu.cfs_quota_us / cpu.cfs_period_us, rounded up), at least
// one. The environment variable
//
//   QUORVEL_NUM_THREADS=<positive integer>
//
// overrides that default, even beyond the CPUs the process may use (values
// above 1024 count as 1024). A value that is not a positive decimal integer
// is ignored. The size is fixed when the pool is first used, so the variable
// must be set before the first search.
//
// The pool is made no larger than the workers the process can start and
// keep at that moment, each with its stack, its room to work and the C
// library's heap for it, with a quarter of the free address space left to
// the program (an address-space limit, or a 32-bit address space, may leave
// room for far fewer than asked for); all of them start when the pool is
// made. When none can start, or the scheduler itself cannot be set up, every
// operation below runs on the calling thread alone. A worker that failed to
// start later would otherwise end the process from inside the scheduler.
//
// fork(): a child forked after the pool was created (or while it was being
// made) has none of the pool's threads. In such a child every operation
// below runs on the calling thread alone (same results, no parallelism), so
// a search never waits on a worker that does not exist.
//
//   std::optional<std::size_t> i = pool::find_first(n, [&](std::size_t k) {
//     return qualifies(items[k]);
//   });
//   std::vector<T> kept = pool::filter<T>(n, [&](std::size_t k, auto& out) {
//     if (qualifies(items[k])) out.push_back(items[k]);
//   });
//   Entry* sorted = pool::sort_by_key(entries, scratch, n, max_key);
//
// The _ranges forms hand each task a whole piece [lo, hi), so that a scan
// fetches its per-thread state (match data, buffers) once per piece:
//
//   pool::filter_ranges<T>(n, [&](std::size_t lo, std::size_t hi, auto& out) {
//     State s = thread_state();
//     for (std::size_t k = lo; k < hi; ++k) ...
//   });
#ifndef QUORVEL_WORKBOOK_SYSTEM_POOL_H_
#define QUORVEL_WORKBOOK_SYSTEM_POOL_H_

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

namespace workbook::pool {

// The number of threads the pool uses (the calling thread included); 1 in a
// child forked after the pool was made.
std::size_t size();

// The default size from the affinity mask and the cgroup quota, ignoring the
// environment.
std::size_t default_size();

// The size that QUORVEL_NUM_THREADS asks for, or nullopt when it is unset or
// not a positive integer. `text` is the variable's value (may be null).
std::optional<std::size_t> parse_num_threads(const char* text);

// For tests only: replaces the process pool by one of n threads (0 restores
// the default). REQUIRES: no pool operation is running in the process.
void set_pool_size_for_testing(std::size_t n);

namespace internal {

// The pool's arena, made on first use; nullptr when the work must run on the
// calling thread (a forked child).
tbb::task_arena* arena();

// Piece p of [0, n) cut into `pieces` consecutive pieces whose sizes differ
// by one at most: its [lo, hi).
inline std::pair<std::size_t, std::size_t> piece(std::size_t n,
                                                 std::size_t pieces,
                                                 std::size_t p) {
  const std::size_t lo = n / pieces * p + std::min(p, n % pieces);
  return {lo, lo + n / pieces + (p < n % pieces ? 1 : 0)};
}

}  // namespace internal

// Runs f in the arena. While the calling thread waits there it runs only
// pieces of its own work: it may hold locks (a sheet's) that another
// search's pieces would take again.
template <typename F>
void run_isolated(tbb::task_arena& a, F&& f) {
  a.execute([&] { tbb::this_task_arena::isolate(f); });
}

// How many pieces for_each_piece should cut n positions into: one per
// thread of the pool at most, each of min_piece positions at least (and one
// piece of all n when they are fewer, or the work runs on the calling
// thread alone).
inline std::size_t pieces_for(std::size_t n, std::size_t min_piece) {
  tbb::task_arena* a = n < 2 * min_piece ? nullptr : internal::arena();
  if (a == nullptr) return 1;
  return std::min<std::size_t>(n / min_piece,
                               static_cast<std::size_t>(a->max_concurrency()));
}

// Cuts [0, n) into `pieces` consecutive pieces (internal::piece) and calls
// f(p, lo, hi) for each piece p; the pieces run at once on the pool, so f
// may run on several threads together.
template <typename F>
void for_each_piece(std::size_t n, std::size_t pieces, F&& f) {
  tbb::task_arena* a = pieces < 2 ? nullptr : internal::arena();
  if (a == nullptr) {
    for (std::size_t p = 0; p < pieces; ++p) {
      const auto [lo, hi] = internal::piece(n, pieces, p);
      f(p, lo, hi);
    }
    return;
  }
  run_isolated(*a, [&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, pieces, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t p = r.begin(); p != r.end(); ++p) {
            const auto [lo, hi] = internal::piece(n, pieces, p);
            f(p, lo, hi);
          }
        },
        tbb::simple_partitioner());
  });
}

// The lowest k in [0, n) for which a scan finds a hit, or nullopt. The scan
// is handed whole pieces: scan(lo, hi, best) tests positions lo, lo + 1, ...
// below hi, returns the first hit or nullopt, and may stop early once it
// reaches best.load(relaxed), a hit already found elsewhere. Per-thread state
// can thus be fetched once per piece rather than once per position. scan may
// run on several threads at once; the answer does not depend on how the work
// is split. The first `head` positions are tried on the calling thread: a
// hit near the start, the common case, then costs no hand-over to the
// workers (a caller whose positions are large pieces of work asks for few).
template <typename Scan>
std::optional<std::size_t> find_first_ranges(std::size_t n, Scan&& scan,
                                             std::size_t head = 64) {
  tbb::task_arena* a = n < 2 ? nullptr : internal::arena();
  std::atomic<std::size_t> best{n};
  if (a == nullptr) return scan(std::size_t{0}, n, std::as_const(best));
  head = std::min(n, head);
  if (std::optional<std::size_t> k = scan(std::size_t{0}, head,
                                          std::as_const(best))) {
    return k;
  }
  if (head == n) return std::nullopt;
  run_isolated(*a, [&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(head, n),
        [&](const tbb::blocked_range<std::size_t>& r) {
          if (r.begin() >= best.load(std::memory_order_relaxed)) return;
          std::optional<std::size_t> k =
              scan(r.begin(), r.end(), std::as_const(best));
          if (!k) return;
          std::size_t cur = best.load(std::memory_order_relaxed);
          while (*k < cur &&
                 !best.compare_exchange_weak(cur, *k,
                                             std::memory_order_relaxed)) {
          }
        });
  });
  std::size_t k = best.load();
  if (k == n) return std::nullopt;
  return k;
}

// The lowest k in [0, n) for which pred(k) is true, or nullopt. pred may be
// called for any subset of the positions and from several threads at once;
// the answer does not depend on how the work is split.
template <typename Pred>
std::optional<std::size_t> find_first(std::size_t n, Pred&& pred) {
  return find_first_ranges(
      n, [&](std::size_t lo, std::size_t hi,
             const std::atomic<std::size_t>& best)
             -> std::optional<std::size_t> {
        for (std::size_t k = lo; k != hi; ++k) {
          if (k >= best.load(std::memory_order_relaxed)) return std::nullopt;
          if (pred(k)) return k;
        }
        return std::nullopt;
      });
}

// Calls keep(lo, hi, out) for consecutive pieces [lo, hi) that cover
// [0, n), where keep appends what the positions of its piece contribute to
// out, in position order; returns each piece's contributions, the pieces in
// position order (empty ones included). A caller that copies
// the items somewhere anyway saves joining them into one vector first.
template <typename T, typename KeepRange>
std::vector<std::vector<T>> filter_pieces(std::size_t n, KeepRange&& keep) {
  tbb::task_arena* a = n < 2 ? nullptr : internal::arena();
  if (a == nullptr) {
    std::vector<std::vector<T>> one(1);
    if (n > 0) keep(std::size_t{0}, n, one.front());
    return one;
  }
  // Fixed pieces, each filled by one task, kept in order:
  // enough pieces per thread for the work to balance when costs differ.
  const std::size_t pieces =
      std::min<std::size_t>(n, static_cast<std::size_t>(
                                   a->max_concurrency()) * 16);
  std::vector<std::vector<T>> parts(pieces);
  for_each_piece(n, pieces, [&](std::size_t p, std::size_t lo, std::size_t hi) {
    keep(lo, hi, parts[p]);
  });
  return parts;
}

// The items of the pieces, in order, in one vector.
template <typename T>
std::vector<T> joined(std::vector<std::vector<T>>&& parts) {
  if (parts.size() == 1) return std::move(parts.front());
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<T> out;
  out.reserve(total);
  for (auto& p : parts) {
    for (auto& item : p) out.push_back(std::move(item));
  }
  return out;
}

// filter_pieces joined: the contributions in position order.
template <typename T, typename KeepRange>
std::vector<T> filter_ranges(std::size_t n, KeepRange&& keep) {
  return joined(filter_pieces<T>(n, std::forward<KeepRange>(keep)));
}

// Calls keep(k, out) for every k in [0, n), where keep appends what position
// k contributes (usually zero or one item) to out; returns the contributions
// in position order.
template <typename T, typename Keep>
std::vector<T> filter(std::size_t n, Keep&& keep) {
  return filter_ranges<T>(
      n, [&](std::size_t lo, std::size_t hi, std::vector<T>& out) {
        for (std::size_t k = lo; k < hi; ++k) keep(k, out);
      });
}

// Sorts n entries by key (a std::uint64_t member `key`, none above max_key),
// keeping the order of equal keys: a radix sort on 11-bit digits, lowest
// first, each digit counted and then scattered piece by piece on the pool;
// a digit that every key shares is passed over. scratch holds n entries
// more, the other side of each pass. Returns the array that holds the
// result (entries or scratch). Throws std::bad_alloc.
template <typename Entry>
Entry* sort_by_key(Entry* entries, Entry* scratch, std::size_t n,
                   std::uint64_t max_key) {
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  // Fewer entries a piece would cost more in counts than they save.
  const std::size_t pieces = pieces_for(n, std::size_t{1} << 16);
  const int digits =
      (static_cast<int>(std::bit_width(max_key)) + kDigitBits - 1) / kDigitBits;
  // count[p * kDigits + b]: piece p's entries with digit b, then where the
  // next of them goes.
  std::vector<std::size_t> count(pieces * kDigits);
  Entry* from = entries;
  Entry* to = scratch;
  for (int d = 0; d < digits; ++d) {
    const int shift = d * kDigitBits;
    auto digit = [shift](const Entry& e) {
      return static_cast<std::size_t>(e.key >> shift) & (kDigits - 1);
    };
    for_each_piece(n, pieces, [&](std::size_t p, std::size_t lo,
                                  std::size_t hi) {
      std::size_t* c = count.data() + p * kDigits;
      std::fill(c, c + kDigits, std::size_t{0});
      for (std::size_t i = lo; i < hi; ++i) ++c[digit(from[i])];
    });
    std::size_t shared = 0;
    for (std::size_t p = 0; p < pieces; ++p) {
      shared += count[p * kDigits + digit(from[0])];
    }
    if (shared == n) continue;
    // Digit by digit, and within a digit piece by piece: equal digits keep
    // their order.
    std::size_t sum = 0;
    for (std::size_t b = 0; b < kDigits; ++b) {
      for (std::size_t p = 0; p < pieces; ++p) {
        sum += std::exchange(count[p * kDigits + b], sum);
      }
    }
    for_each_piece(n, pieces, [&](std::size_t p, std::size_t lo,
                                  std::size_t hi) {
      std::size_t* c = count.data() + p * kDigits;
      for (std::size_t i = lo; i < hi; ++i) {
        const Entry e = from[i];
        to[c[digit(e)]++] = e;
      }
    });
    std::swap(from, to);
  }
  return from;
}

}  // namespace workbook::pool

#endif  // QUORVEL_WORKBOOK_SYSTEM_POOL_H_
