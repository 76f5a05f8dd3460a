// Export speed of one large sheet, in output MB/s: 1,000,000 cells (10,000
// rows by 100 columns), 60% short strings, 25% integers, 10% floats, 5%
// dates, filled through sheet_cell row by row or in random order (which also
// scatters the cells in memory against the key order the export walks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "workbook/json/json.h"
#include "workbook/structs/sheet.h"
#include "workbook/structs/sheet_edit.h"

#include "../tests/native/support.h"

namespace workbook {
namespace {

constexpr std::uint32_t kCells = 1000000;
constexpr std::uint32_t kColumns = 100;

// Picks the value kind from i % 20: 0 to 11 give "item" plus i % 997 (60%), 12 to 16 an integer
// (25%), 17 and 18 a ".25" decimal (10%), 19 a date (5%). For example, i = 19 gives "2024-08-20
// 12:30:00".
std::string mixed_text(std::uint32_t i) {
  const std::uint32_t k = i % 20;
  if (k < 12) return "item" + std::to_string(i % 997);
  if (k < 17) return std::to_string(i);
  if (k < 19) return std::to_string(i) + ".25";
  char date[32];
  std::snprintf(date, sizeof date, "2024-%02u-%02u 12:30:00", i % 12 + 1,
                i % 28 + 1);
  return date;
}

SheetList make_book(bool shuffled) {
  std::vector<std::uint32_t> order(kCells);
  for (std::uint32_t i = 0; i < kCells; ++i) order[i] = i;
  // The fixed seed gives every run the same shuffled order.
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
  SheetList sheets;
  SheetRef sheet = book_add_sheet(sheets, "Data", "visible");
  // One write lock is held across the whole fill.
  WriteLock<Sheet> w(sheet);
  for (std::uint32_t i : order) {
    // Rows and columns are 1-based: i = 999,999 lands at row 10,000, column 100.
    sheet_cell(*w, i / kColumns + 1,
               static_cast<std::uint16_t>(i % kColumns + 1), mixed_text(i));
  }
  return sheets;
}

void BM_BookToJsonMillionCells(benchmark::State& state) {
  // The book is built once, outside the timed loop; any nonzero argument selects the shuffled
  // fill.
  const SheetList sheets = make_book(state.range(0) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh sink each iteration keeps earlier output from accumulating.
    StringSink sink;
    Result<JsonWritten> written = book_to_json(sheets, sink);
    if (!written.ok()) {
      state.SkipWithError(written.error().message.c_str());
      break;
    }
    // Summed output sizes feed SetBytesProcessed, which the library reports as a rate.
    bytes += written->size;
    benchmark::DoNotOptimize(sink.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // kIsRate divides the total cells written by the elapsed time.
  state.counters["cells/s"] = benchmark::Counter(
      kCells * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BookToJsonMillionCells)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_AppendJsonNumber(benchmark::State& state) {
  std::string out;
  out.reserve(64);
  double v = 0.1;
  for (auto _ : state) {
    out.clear();
    append_json_number(v, out);
    // Stepping v makes each call format a different number.
    v += 1.37;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AppendJsonNumber);

}  // namespace
}  // namespace workbook

BENCHMARK_MAIN();
