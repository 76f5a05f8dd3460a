// Searches and listings over one sheet of 1,000,000 cells (1000 rows by 1000
// columns) of mixed values: 60% short strings, 25% integers, 10% floats, 5%
// dates. Argument 0 runs on the default pool, 1 on a pool of one thread.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "workbook/pool.h"
#include "workbook/query.h"
#include "workbook/search.h"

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

// The Python path: the map-order list is built on every call.
void BM_SheetFindCellsByRegex(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  // The sheet walk must give what the search over the map-order list gives,
  // also for a pattern that matches in every piece.
  for (const char* pattern : {kSelective, "^[a-m]", "needle"}) {
    if (*sheet_find_cells_by_regex(f.sheet, pattern) !=
            *find_cells_by_regex(pattern, f.list) ||
        *sheet_find_cell_by_regex(f.sheet, pattern) !=
            *find_cell_by_regex(pattern, f.list)) {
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
  for (auto _ : state) benchmark::DoNotOptimize(sheet_cells(f.sheet.cells));
}
BENCHMARK(BM_SheetCells)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CellsByRangeQuarter(benchmark::State& state) {
  Fixture& f = fixture();
  use_pool(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sheet_get_cells_by_range(f.sheet.cells, 1, kRows / 2, 1, kCols / 2));
  }
}
BENCHMARK(BM_CellsByRangeQuarter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace workbook

BENCHMARK_MAIN();
