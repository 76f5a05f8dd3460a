// Resident memory of a sheet: fills one sheet with 1,000,000 cells holding
// short strings and reports resident bytes per cell, map included, and with
// the searches' structures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "workbook/search/search.h"
#include "workbook/structs/sheet.h"

namespace {

long resident_bytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// state.range(1) searches of the sheet after the fill: one makes the walk
// list, a second one (nothing changed) the text column too.
void BM_SheetResidentBytesPerCell(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto searches = state.range(1);
  double per_cell = 0;
  for (auto _ : state) {
    workbook::Book book;
    workbook::SheetRef sheet = workbook::book_add_sheet(book.sheets, "S", "visible");
    long before = resident_bytes();
    {
      workbook::WriteLock<workbook::Sheet> w(sheet);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t row = i / 20 + 1;
        auto col = static_cast<std::uint16_t>(i % 20 + 1);
        std::string text = "item " + std::to_string(i % 1000);
        w->cells.map.emplace(
            workbook::Coordinate{row, col},
            workbook::Shared<workbook::Cell>::make(workbook::new_cell(row, col, text)));
      }
    }
    {
      workbook::ReadLock<workbook::Sheet> r(sheet);
      for (long k = 0; k < searches; ++k) {
        benchmark::DoNotOptimize(workbook::sheet_find_cells_by_regex(*r, "^zz"));
      }
    }
    per_cell = static_cast<double>(resident_bytes() - before) / n;
    benchmark::DoNotOptimize(sheet);
  }
  state.counters["bytes_per_cell"] = per_cell;
  state.counters["sizeof_shared_cell"] = sizeof(workbook::Shared<workbook::Cell>);
}
BENCHMARK(BM_SheetResidentBytesPerCell)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
