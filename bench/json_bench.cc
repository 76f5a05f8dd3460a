// Export speed of one large sheet: 1,000,000 cells (1000 rows by 1000
// columns), alternating short strings and numbers, in output MB/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "workbook/json.h"
#include "workbook/structs/sheet.h"

namespace workbook {
namespace {

SheetList make_book(std::uint32_t rows, std::uint16_t columns) {
  SheetList sheets;
  SheetRef sheet = book_add_sheet(sheets, "Data", "visible");
  WriteLock<Sheet> w(sheet);
  w->cells.map.reserve(std::size_t{rows} * columns);
  for (std::uint32_t r = 1; r <= rows; ++r) {
    for (std::uint16_t c = 1; c <= columns; ++c) {
      const std::uint32_t i = r * 1000u + c;
      Cell cell = (i % 2 == 0)
                      ? Cell({r, c}, "item " + std::to_string(i % 9973), "s")
                      : Cell({r, c}, static_cast<double>(i) * 0.25, "n");
      w->cells.map.emplace(Coordinate{r, c}, Shared<Cell>::make(std::move(cell)));
    }
  }
  return sheets;
}

void BM_BookToJsonMillionCells(benchmark::State& state) {
  const SheetList sheets = make_book(1000, 1000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<JsonText> text = book_to_json(sheets);
    if (!text.ok()) {
      state.SkipWithError(text.error().message.c_str());
      break;
    }
    bytes += text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["cells/s"] = benchmark::Counter(
      1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BookToJsonMillionCells)->Unit(benchmark::kMillisecond);

void BM_AppendJsonNumber(benchmark::State& state) {
  std::string out;
  out.reserve(64);
  double v = 0.1;
  for (auto _ : state) {
    out.clear();
    append_json_number(v, out);
    v += 1.37;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AppendJsonNumber);

}  // namespace
}  // namespace workbook

BENCHMARK_MAIN();
