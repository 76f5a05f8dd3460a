// Searches and listings over one sheet of 1,000,000 cells (1000 rows by 1000
// columns) of mixed values: 60% short strings, 25% integers, 10% floats, 5%
// dates. Argument 0 runs on the default pool, 1 on a pool of one thread.
// A second sheet (10,000 rows by 100 columns, the same mix) is searched
// against floors on packed texts; the run ends with the ratios. A third
// (1,000,000 cells over the whole row range) is listed in key order.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "workbook/query.h"
#include "workbook/search/search.h"
#include "workbook/system/pool.h"

#include "../tests/native/support.h"

namespace workbook {
namespace {

constexpr std::uint32_t kRows = 1000;
constexpr std::uint16_t kCols = 1000;
// Random 6 to 10 letter words hold "qzx" about once in 3000.
constexpr const char* kSelective = "qzx";

struct Fixture {
  Sheet sheet;
  std::vector<const CellRef*> list;  // map order
  std::vector<std::string> texts;    // value texts in list order

  Fixture() {
    std::mt19937_64 rng(42);
    CellHashMap map;
    map.reserve(std::size_t{kRows} * kCols);
    for (std::uint32_t r = 1; r <= kRows; ++r) {
      for (std::uint16_t c = 1; c <= kCols; ++c) {
        map.emplace(Coordinate{r, c},
                    Shared<Cell>::make(Coordinate{r, c}, random_value(rng),
                                       "s"));
      }
    }
    sheet.cells = new_cell_map(std::move(map));
    list = map_order_cells(sheet.cells);
    set_text(10, "needle early");
    set_text(list.size() - 1, "needle late");
    for (const CellRef* c : list) {
      texts.push_back(value_to_text(ReadLock<Cell>(*c)->value));
    }
  }

  void set_text(std::size_t k, const char* text) {
    WriteLock<Cell>(*list[k])->value = std::string(text);
  }

  static CellValue random_value(std::mt19937_64& rng) {
    std::uint64_t x = rng();
    unsigned kind = static_cast<unsigned>(x % 100);
    x /= 100;
    if (kind < 60) {
      std::string s(6 + x % 5, 'a');
      x /= 5;
      for (char& ch : s) ch = static_cast<char>('a' + rng() % 26);
      return s;
    }
    if (kind < 85) return static_cast<std::int32_t>(x % 2000000) - 1000000;
    if (kind < 95) return static_cast<double>(x % 10000000) / 1000.0;
    DateTime dt;
    dt.year = 1990 + static_cast<std::int32_t>(x % 40);
    dt.month = static_cast<std::uint8_t>(1 + x / 40 % 12);
    dt.day = static_cast<std::uint8_t>(1 + x / 480 % 28);
    dt.hour = static_cast<std::uint8_t>(x / 13440 % 24);
    return dt;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The cells a result names, whether it holds handles or pointers to them.
[[maybe_unused]] const Shared<Cell>* cell_of(const CellRef& c) {
  return c.get();
}
[[maybe_unused]] const Shared<Cell>* cell_of(const CellRef* c) {
  return c->get();
}
template <typename T>
std::vector<const Shared<Cell>*> cells_of(const std::vector<T>& found) {
  std::vector<const Shared<Cell>*> out;
  for (const T& c : found) out.push_back(cell_of(c));
  return out;
}

void use_pool(benchmark::State& state) {
  pool::set_pool_size_for_testing(static_cast<std::size_t>(state.range(0)));
  state.counters["threads"] = static_cast<double>(pool::size());
}

void BM_FindCellsByRegex(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = find_cells_by_regex(kSelective, f.list);
    hits = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(f.list.size()));
}
BENCHMARK(BM_FindCellsByRegex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

CellRef owned(const CellRef* hit) { return hit ? *hit : CellRef(); }

// The Python path: the map-order list is built on every call.
void BM_SheetFindCellsByRegex(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  // The sheet walk must give what the search over the map-order list gives,
  // also for a pattern that matches in every piece.
  for (const char* pattern : {kSelective, "^[a-m]", "needle"}) {
    if (cells_of(*sheet_find_cells_by_regex(f.sheet, pattern)) !=
            cells_of(*find_cells_by_regex(pattern, f.list)) ||
        *sheet_find_cell_by_regex(f.sheet, pattern) !=
            owned(*find_cell_by_regex(pattern, f.list))) {
      state.SkipWithError("sheet search differs from the list search");
      return;
    }
  }
  for (auto _ : state) {
    auto r = sheet_find_cells_by_regex(f.sheet, kSelective);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(f.list.size()));
}
BENCHMARK(BM_SheetFindCellsByRegex)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_SheetFindCellByStrEarly(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sheet_find_cell_by_str(f.sheet, "needle early"));
  }
}
BENCHMARK(BM_SheetFindCellByStrEarly)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// The hit is the last cell of the map: every piece is walked and tested.
void BM_SheetFindCellByStrLast(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sheet_find_cell_by_str(f.sheet, "needle late"));
  }
}
BENCHMARK(BM_SheetFindCellByStrLast)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_MapOrderCells(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) benchmark::DoNotOptimize(map_order_cells(f.sheet.cells));
}
BENCHMARK(BM_MapOrderCells)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FindCellByStrEarly(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_cell_by_str("needle early", f.list));
  }
}
BENCHMARK(BM_FindCellByStrEarly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FindCellByStrLast(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_cell_by_str("needle late", f.list));
  }
}
BENCHMARK(BM_FindCellByStrLast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A full scan that takes every cell's lock but makes no text.
void BM_FindCellByCoordsMissing(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_cell_by_coords(kRows + 1, 1, f.list));
  }
}
BENCHMARK(BM_FindCellByCoordsMissing)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_SheetCells(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sorted_cell_list(f.sheet.cells));
  }
}
BENCHMARK(BM_SheetCells)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CellsByRangeQuarter(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sheet_get_cells_by_range(f.sheet, 1, kRows / 2, 1, kCols / 2));
  }
}
BENCHMARK(BM_CellsByRangeQuarter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The sorted listing of 1,000,000 cells spread over the whole row range
// and 16,384 columns: too sparse to place each cell at its offset.
const CellMap& sparse_cells() {
  static const CellMap cells = [] {
    std::mt19937_64 rng(7);
    CellHashMap map;
    map.reserve(1000000);
    while (map.size() < 1000000) {
      const Coordinate key{static_cast<std::uint32_t>(1 + rng() % 1048576),
                           static_cast<std::uint16_t>(1 + rng() % 16384)};
      if (map.contains(key)) continue;
      map.emplace(key, Shared<Cell>::make(key, CellValue{}, "s"));
    }
    return new_cell_map(std::move(map));
  }();
  return cells;
}

void BM_SheetCellsSparse(benchmark::State& state) {
  const CellMap& cells = sparse_cells();
  use_pool(state);
  for (auto _ : state) benchmark::DoNotOptimize(sorted_cell_list(cells));
}
BENCHMARK(BM_SheetCellsSparse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: one thread matching prepared texts with PCRE2's JIT, no locks.
void BM_BarePcre2JitLoop(benchmark::State& state) {
  Fixture& f = fixture();
  int err = 0;
  PCRE2_SIZE off = 0;
  std::string pattern = std::string("(?i)") + kSelective;
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
      PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& t : f.texts) {
      hits += pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(t.data()),
                              t.size(), 0, 0, md, nullptr) >= 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(f.texts.size()));
  pcre2_match_data_free(md);
  pcre2_code_free(code);
}
BENCHMARK(BM_BarePcre2JitLoop)->Unit(benchmark::kMillisecond);


// ---------------------------------------------------------------------------
// The sheet of the speed issue: 1,000,000 mixed cells over 10,000 rows by 100
// columns (60% short strings, 25% integers, 10% floats, 5% dates), searched
// with patterns that hit about 10% of the cells, against floors that run the
// same engine over the same value texts packed in one buffer (no cells, no
// locks, no value text to make). "/1" runs on one thread, "/0" on the whole
// pool. The ratios are printed at the end of the run.

constexpr std::uint32_t kMixedRows = 10000;
constexpr std::uint16_t kMixedCols = 100;
// "x" then one of 20 letters: about 10% of all cells. Its first code unit
// occurs in no number, date or boolean text. (Not "k": under the caseless
// flag k also matches the Kelvin sign, and the engine records no first
// code unit for it.)
constexpr const char* kTenPercent = "x[a-t]";
// About 10% too, but "a" occurs in "NaN" and "false": every value text is
// made and matched.
constexpr const char* kTenPercentPlain = "a[a-f]";
// A plain literal, about 16% of all cells: a text that holds it is a match,
// which the sheet search knows without running the engine.
constexpr const char* kLiteral = "x";

struct Mixed {
  Sheet sheet;
  std::vector<const CellRef*> list;  // map order
  std::string packed;                // value texts in map order, end to end
  std::vector<std::uint32_t> ends;   // end offset of each text in packed
  std::size_t last = 0;              // position of the last cell in the walk

  Mixed() {
    std::mt19937_64 rng(7);
    CellHashMap map;
    map.reserve(std::size_t{kMixedRows} * kMixedCols);
    for (std::uint32_t r = 1; r <= kMixedRows; ++r) {
      for (std::uint16_t c = 1; c <= kMixedCols; ++c) {
        map.emplace(Coordinate{r, c},
                    Shared<Cell>::make(Coordinate{r, c},
                                       Fixture::random_value(rng), "s"));
      }
    }
    sheet.cells = new_cell_map(std::move(map));
    list = map_order_cells(sheet.cells);
    last = list.size() - 1;
    WriteLock<Cell>(*list[last])->value = std::string("needle late");
    for (const CellRef* c : list) {
      packed += value_to_text(ReadLock<Cell>(*c)->value);
      ends.push_back(static_cast<std::uint32_t>(packed.size()));
    }
  }
  std::string_view text(std::size_t k) const {
    std::size_t b = k == 0 ? 0 : ends[k - 1];
    return std::string_view(packed).substr(b, ends[k] - b);
  }
};

Mixed& mixed() {
  static Mixed m;
  return m;
}

// Runs body(lo, hi) over pieces of [0, n): on the calling thread for a pool
// of one, else on the pool's arena, a piece per task.
template <typename Body>
void run_pieces(std::size_t n, Body body) {
  tbb::task_arena* a = pool::size() > 1 ? pool::internal::arena() : nullptr;
  if (a == nullptr) {
    body(std::size_t{0}, n);
    return;
  }
  pool::run_isolated(*a, [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        body(r.begin(), r.end());
                      });
  });
}

// Floor: the packed value texts matched by PCRE2's JIT; match data made once
// per piece.
void packed_regex_floor(benchmark::State& state, const char* pattern) {
  Mixed& m = mixed();
  use_pool(state);
  int err = 0;
  PCRE2_SIZE off = 0;
  std::string full = std::string("(?i)") + pattern;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(full.data()),
                                   full.size(), PCRE2_UTF | PCRE2_UCP, &err,
                                   &off, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  std::atomic<std::size_t> hits{0};
  for (auto _ : state) {
    hits = 0;
    run_pieces(m.ends.size(), [&](std::size_t lo, std::size_t hi) {
      pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
      std::size_t h = 0;
      for (std::size_t k = lo; k < hi; ++k) {
        std::string_view t = m.text(k);
        h += pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(t.data()),
                             t.size(), 0, 0, md, nullptr) >= 0;
      }
      pcre2_match_data_free(md);
      hits += h;
    });
  }
  state.counters["hits"] = static_cast<double>(hits.load());
  pcre2_code_free(code);
}

void BM_PackedRegexFloor(benchmark::State& state) {
  packed_regex_floor(state, kTenPercent);
}
BENCHMARK(BM_PackedRegexFloor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PackedRegexFloorPlain(benchmark::State& state) {
  packed_regex_floor(state, kTenPercentPlain);
}
BENCHMARK(BM_PackedRegexFloorPlain)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_PackedRegexFloorLiteral(benchmark::State& state) {
  packed_regex_floor(state, kLiteral);
}
BENCHMARK(BM_PackedRegexFloorLiteral)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void sheet_regex(benchmark::State& state, const char* pattern) {
  Mixed& m = mixed();
  use_pool(state);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = sheet_find_cells_by_regex(m.sheet, pattern);
    hits = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_MixedSheetRegex(benchmark::State& state) {
  sheet_regex(state, kTenPercent);
}
BENCHMARK(BM_MixedSheetRegex)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_MixedSheetRegexPlain(benchmark::State& state) {
  sheet_regex(state, kTenPercentPlain);
}
BENCHMARK(BM_MixedSheetRegexPlain)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_MixedSheetRegexLiteral(benchmark::State& state) {
  sheet_regex(state, kLiteral);
}
BENCHMARK(BM_MixedSheetRegexLiteral)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// A search right after a cell was written: nothing cached about the
// sheet's values can be reused.
void BM_MixedSheetRegexAfterWrite(benchmark::State& state) {
  Mixed& m = mixed();
  use_pool(state);
  std::size_t hits = 0;
  for (auto _ : state) {
    {
      WriteLock<Cell> w(*m.list[7]);
      m.sheet.group->count_write();
      w->value = std::string("changed");
    }
    auto r = sheet_find_cells_by_regex(m.sheet, kTenPercent);
    hits = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_MixedSheetRegexAfterWrite)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// The floor of bench/python/search_bench.py: the texts of the file named by
// QUORVEL_FLOOR_TEXTS (each ended by a NUL byte) matched against
// QUORVEL_FLOOR_PATTERN, as BM_PackedRegexFloor does. Registered only when
// both are set.
void BM_PackedRegexFloorFile(benchmark::State& state, std::string path,
                             std::string pattern) {
  use_pool(state);
  std::ifstream in(path, std::ios::binary);
  std::string packed((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
  std::vector<std::string_view> texts;
  for (std::size_t b = 0, e; (e = packed.find('\0', b)) != std::string::npos;
       b = e + 1) {
    texts.push_back(std::string_view(packed).substr(b, e - b));
  }
  int err = 0;
  PCRE2_SIZE off = 0;
  std::string full = "(?i)" + pattern;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(full.data()),
                                   full.size(), PCRE2_UTF | PCRE2_UCP, &err,
                                   &off, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  std::atomic<std::size_t> hits{0};
  for (auto _ : state) {
    hits = 0;
    run_pieces(texts.size(), [&](std::size_t lo, std::size_t hi) {
      pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
      std::size_t h = 0;
      for (std::size_t k = lo; k < hi; ++k) {
        h += pcre2_jit_match(code,
                             reinterpret_cast<PCRE2_SPTR>(texts[k].data()),
                             texts[k].size(), 0, 0, md, nullptr) >= 0;
      }
      pcre2_match_data_free(md);
      hits += h;
    });
  }
  state.counters["hits"] = static_cast<double>(hits.load());
  state.counters["texts"] = static_cast<double>(texts.size());
  pcre2_code_free(code);
}

[[maybe_unused]] const bool kFileFloor = [] {
  const char* path = std::getenv("QUORVEL_FLOOR_TEXTS");
  const char* pattern = std::getenv("QUORVEL_FLOOR_PATTERN");
  if (path != nullptr && pattern != nullptr) {
    benchmark::RegisterBenchmark("BM_PackedRegexFloorFile",
                                 BM_PackedRegexFloorFile, std::string(path),
                                 std::string(pattern))
        ->Arg(0)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// The sheet search that BM_PackedRegexFloorFile is the floor of: the texts
// of QUORVEL_FLOOR_TEXTS as string cells (100 to a row, as
// bench/python/targets_bench.py fills them) searched for
// QUORVEL_FLOOR_PATTERN, repeated on the unchanged sheet. Registered only
// when both are set.
void BM_SheetRegexFile(benchmark::State& state, std::string path,
                       std::string pattern) {
  static Sheet sheet;
  static const bool filled = [&] {
    std::ifstream in(path, std::ios::binary);
    std::string packed((std::istreambuf_iterator<char>(in)),
                       std::istreambuf_iterator<char>());
    CellHashMap map;
    std::uint32_t k = 0;
    for (std::size_t b = 0, e; (e = packed.find('\0', b)) != std::string::npos;
         b = e + 1, ++k) {
      const Coordinate at{k / 100 + 1,
                          static_cast<std::uint16_t>(k % 100 + 1)};
      map.emplace(at, Shared<Cell>::make(at, packed.substr(b, e - b), "s"));
    }
    sheet.cells = new_cell_map(std::move(map));
    return true;
  }();
  benchmark::DoNotOptimize(filled);
  use_pool(state);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = sheet_find_cells_by_regex(sheet, pattern);
    hits = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

[[maybe_unused]] const bool kFileSheet = [] {
  const char* path = std::getenv("QUORVEL_FLOOR_TEXTS");
  const char* pattern = std::getenv("QUORVEL_FLOOR_PATTERN");
  if (path != nullptr && pattern != nullptr) {
    benchmark::RegisterBenchmark("BM_SheetRegexFile", BM_SheetRegexFile,
                                 std::string(path), std::string(pattern))
        ->Arg(1)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// The equality floor of bench/python/targets_bench.py: the texts of the file
// named by QUORVEL_FLOOR_TEXTS (each ended by a NUL byte) compared directly
// with QUORVEL_FLOOR_EQUAL (length, then bytes), up to the first equal one,
// as BM_PackedEqualityFloor does. Registered only when both are set. The
// counter "found" is the position of the text found, -1 for none.
void BM_PackedEqualityFloorFile(benchmark::State& state, std::string path,
                                std::string want) {
  use_pool(state);
  std::ifstream in(path, std::ios::binary);
  std::string packed((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
  std::vector<std::string_view> texts;
  for (std::size_t b = 0, e; (e = packed.find('\0', b)) != std::string::npos;
       b = e + 1) {
    texts.push_back(std::string_view(packed).substr(b, e - b));
  }
  const std::size_t none = texts.size();
  std::atomic<std::size_t> found{none};
  for (auto _ : state) {
    found = none;
    run_pieces(texts.size(), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) {
        if (texts[k] == want) {
          std::size_t seen = found.load();
          while (k < seen && !found.compare_exchange_weak(seen, k)) {
          }
          return;
        }
      }
    });
    benchmark::DoNotOptimize(found.load());
  }
  state.counters["found"] =
      found.load() == none ? -1.0 : static_cast<double>(found.load());
  state.counters["texts"] = static_cast<double>(texts.size());
}

[[maybe_unused]] const bool kFileEqualityFloor = [] {
  const char* path = std::getenv("QUORVEL_FLOOR_TEXTS");
  const char* want = std::getenv("QUORVEL_FLOOR_EQUAL");
  if (path != nullptr && want != nullptr) {
    benchmark::RegisterBenchmark("BM_PackedEqualityFloorFile",
                                 BM_PackedEqualityFloorFile, std::string(path),
                                 std::string(want))
        ->Arg(0)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// Floor: the packed texts compared with the target (length, then bytes), up
// to the first equal one.
void BM_PackedEqualityFloor(benchmark::State& state) {
  Mixed& m = mixed();
  use_pool(state);
  const std::string_view want = "needle late";
  std::atomic<std::size_t> found{0};
  for (auto _ : state) {
    found = 0;
    run_pieces(m.ends.size(), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) {
        if (m.text(k) == want) {
          found = k;
          return;
        }
      }
    });
    benchmark::DoNotOptimize(found.load());
  }
  if (found.load() != m.last) state.SkipWithError("floor missed the target");
}
BENCHMARK(BM_PackedEqualityFloor)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// The match is the last cell of the walk.
void BM_MixedSheetFindCellByStrLast(benchmark::State& state) {
  Mixed& m = mixed();
  use_pool(state);
  for (auto _ : state) {
    CellRef c = sheet_find_cell_by_str(m.sheet, "needle late");
    if (c != *m.list[m.last]) state.SkipWithError("wrong cell");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_MixedSheetFindCellByStrLast)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// What any search of the sheet must at least do: take and release each
// cell's read lock, in map order, reading the value's kind. No text, no
// match. This, not the engine, bounds the sheet searches.
void BM_MixedLockWalk(benchmark::State& state) {
  Mixed& m = mixed();
  use_pool(state);
  std::vector<const Shared<Cell>*> cells;  // map order, straight to the cells
  for (const CellRef* c : m.list) cells.push_back(c->get());
  std::atomic<std::size_t> strings{0};
  for (auto _ : state) {
    strings = 0;
    run_pieces(cells.size(), [&](std::size_t lo, std::size_t hi) {
      std::size_t n = 0;
      for (std::size_t k = lo; k < hi; ++k) {
        if (k + 16 < cells.size()) {
          const char* p = reinterpret_cast<const char*>(cells[k + 16]);
          __builtin_prefetch(p, 1);
          __builtin_prefetch(p + 64);
        }
        n += ReadLock<Cell>(*cells[k])->value.index() == 1;
      }
      strings += n;
    });
  }
  state.counters["strings"] = static_cast<double>(strings.load());
}
BENCHMARK(BM_MixedLockWalk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Collects each run's time and prints the ratios of the targets.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios (same run; lower is better):\n");
    ratio("native sheet regex (x[a-t]) / packed floor, 1 thread",
          "BM_MixedSheetRegex/1", "BM_PackedRegexFloor/1", 1.3);
    ratio("native sheet regex (x[a-t]) / packed floor, all threads",
          "BM_MixedSheetRegex/0", "BM_PackedRegexFloor/0", 1.3);
    ratio("native sheet regex (a[a-f]) / packed floor, 1 thread",
          "BM_MixedSheetRegexPlain/1", "BM_PackedRegexFloorPlain/1", 1.3);
    ratio("native sheet regex (a[a-f]) / packed floor, all threads",
          "BM_MixedSheetRegexPlain/0", "BM_PackedRegexFloorPlain/0", 1.3);
    ratio("native sheet regex (x) / packed floor, 1 thread",
          "BM_MixedSheetRegexLiteral/1", "BM_PackedRegexFloorLiteral/1", 1.0);
    ratio("native sheet regex (x) / packed floor, all threads",
          "BM_MixedSheetRegexLiteral/0", "BM_PackedRegexFloorLiteral/0", 1.0);
    ratio("sheet find_cell_by_str, match last / packed equality, 1 thread",
          "BM_MixedSheetFindCellByStrLast/1", "BM_PackedEqualityFloor/1", 1.5);
    ratio("sheet find_cell_by_str, match last / packed equality, all threads",
          "BM_MixedSheetFindCellByStrLast/0", "BM_PackedEqualityFloor/0", 1.5);
    std::printf("Floors that bound the sheet searches (lock walk: each cell's "
                "read lock and kind, map order):\n");
    ratio("lock walk / packed regex floor (x[a-t]), 1 thread",
          "BM_MixedLockWalk/1", "BM_PackedRegexFloor/1", 0);
    ratio("lock walk / packed regex floor (x[a-t]), all threads",
          "BM_MixedLockWalk/0", "BM_PackedRegexFloor/0", 0);
    ratio("native sheet regex (x[a-t]) / lock walk, 1 thread",
          "BM_MixedSheetRegex/1", "BM_MixedLockWalk/1", 0);
    ratio("native sheet regex (x[a-t]) / lock walk, all threads",
          "BM_MixedSheetRegex/0", "BM_MixedLockWalk/0", 0);
    ratio("sheet find_cell_by_str, match last / lock walk, 1 thread",
          "BM_MixedSheetFindCellByStrLast/1", "BM_MixedLockWalk/1", 0);
    ratio("sheet find_cell_by_str, match last / lock walk, all threads",
          "BM_MixedSheetFindCellByStrLast/0", "BM_MixedLockWalk/0", 0);
    std::fflush(stdout);
  }

 private:
  void ratio(const char* label, const std::string& ours,
             const std::string& floor, double target) {
    auto a = times_.find(ours), b = times_.find(floor);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    if (target > 0) {
      std::printf("  %-70s %5.2f (target <= %.1f)\n", label,
                  a->second / b->second, target);
    } else {
      std::printf("  %-70s %5.2f\n", label, a->second / b->second);
    }
  }
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace workbook

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  workbook::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
