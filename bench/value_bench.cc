// Parse and value text of typical cell contents.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "workbook/value.h"

namespace {

// The text is captured per registration. Each iteration parses it into a fresh CellValue.
void BM_Parse(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    workbook::CellValue v = workbook::parse_cell_value(text);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK_CAPTURE(BM_Parse, short_string, std::string_view("Total"));
BENCHMARK_CAPTURE(BM_Parse, long_string,
                  std::string_view("Quarterly revenue, all regions combined"));
BENCHMARK_CAPTURE(BM_Parse, non_ascii_string, std::string_view("Größe"));
BENCHMARK_CAPTURE(BM_Parse, bool_text, std::string_view("TRUE"));
BENCHMARK_CAPTURE(BM_Parse, bool_like_string, std::string_view("tests"));
// U+017F upper-cases to S under full Unicode case mapping, so this text upper-cases to FALSE.
BENCHMARK_CAPTURE(BM_Parse, bool_long_s, std::string_view("fal\u017Fe"));
BENCHMARK_CAPTURE(BM_Parse, integer, std::string_view("123456"));
BENCHMARK_CAPTURE(BM_Parse, float_short, std::string_view("3.25"));
// The double nearest 0.1 + 0.2, which takes 17 significant digits to tell it from 0.3.
BENCHMARK_CAPTURE(BM_Parse, float_long, std::string_view("0.30000000000000004"));
BENCHMARK_CAPTURE(BM_Parse, float_exponent, std::string_view("6.02214076e23"));
BENCHMARK_CAPTURE(BM_Parse, datetime, std::string_view("2024-01-02 03:04:05"));
// Times the parse of a zero-length text.
BENCHMARK_CAPTURE(BM_Parse, empty, std::string_view(""));

void BM_ValueText(benchmark::State& state, workbook::CellValue v) {
  std::string out;
  for (auto _ : state) {
    // clear() keeps the string's capacity, so iterations after the first append without growing
    // it.
    out.clear();
    workbook::append_value_text(v, out);
    benchmark::DoNotOptimize(out.data());
  }
}

// February 29 of a leap year, one second before the minute's end; `ns` sets the fraction.
workbook::DateTime SampleDateTime(std::uint32_t ns) {
  workbook::DateTime dt;
  dt.year = 2024;
  dt.month = 2;
  dt.day = 29;
  dt.hour = 23;
  dt.minute = 59;
  dt.second = 58;
  dt.nanosecond = ns;
  return dt;
}

BENCHMARK_CAPTURE(BM_ValueText, string, workbook::CellValue{std::string("Total")});
BENCHMARK_CAPTURE(BM_ValueText, integer, workbook::CellValue{std::int32_t{-123456}});
BENCHMARK_CAPTURE(BM_ValueText, bool_value, workbook::CellValue{true});
BENCHMARK_CAPTURE(BM_ValueText, number_whole, workbook::CellValue{1234567.0});
BENCHMARK_CAPTURE(BM_ValueText, number_fraction, workbook::CellValue{3.25});
BENCHMARK_CAPTURE(BM_ValueText, number_17_digits,
                  workbook::CellValue{0.30000000000000004});
BENCHMARK_CAPTURE(BM_ValueText, number_1e21, workbook::CellValue{1e21});
// The smallest positive subnormal double.
BENCHMARK_CAPTURE(BM_ValueText, number_tiny, workbook::CellValue{5e-324});
BENCHMARK_CAPTURE(BM_ValueText, datetime, workbook::CellValue{SampleDateTime(0)});
// 123456000 ns is exactly 123456 µs, so the fraction has no digits below the microsecond.
BENCHMARK_CAPTURE(BM_ValueText, datetime_micros,
                  workbook::CellValue{SampleDateTime(123456000)});

// value_to_text as getters use it: a new text per call.
void BM_ValueToTextNumber(benchmark::State& state) {
  workbook::CellValue v{3.25};
  for (auto _ : state) {
    // Unlike BM_ValueText, each call returns a new string, so building that string is part of the
    // time.
    std::string text = workbook::value_to_text(v);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ValueToTextNumber);

}  // namespace

BENCHMARK_MAIN();
