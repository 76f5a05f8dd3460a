/*
 * Checks the JSON export of a book of sheets. Fixed tests compare json_text's output with texts
 * written out by hand, covering key order, value forms, escapes, cells sorted by their map key,
 * records, comments, copies sharing cells, and every lock released afterwards. Tables pin the
 * number and date-time forms, and a property test checks that numbers read back with the shortest
 * digits. Random books compare the writer byte for byte with a plain reference writer, also
 * through book_to_json into a sink that guards its bounds and can refuse memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "workbook/json/json.h"
#include "workbook/structs/sheet.h"

#include "support.h"

namespace workbook {
namespace {

// Every sheet without row or column records and without comments ends with this, showing the
// default height 20.0 and width 22.5 of a new sheet.
constexpr const char* kEmptyTail =
    R"("row_dimensions":{"default_height":20.0},)"
    R"("column_dimensions":{"default_width":22.5},"comments":[]})";

// Whether no one holds the holder's lock; leaves it free.
template <typename T>
bool lock_is_free(const Ref<T>& holder) {
  // try_lock fails at once on a held lock instead of waiting, so a lock the export leaked fails
  // the test rather than hanging it.
  if (!holder->mutex().try_lock()) return false;
  holder->mutex().unlock();
  return true;
}

// A book under construction. The tests run single-threaded, so the locks
// are taken only where the export itself would take them.
class JsonTest : public ::testing::Test {
 protected:
  SheetRef add_sheet(std::string_view name = "Data",
                     std::string_view state = "visible") {
    // Appends a sheet to the fixture's book and returns a reference to it.
    return book_add_sheet(sheets_, name, state);
  }

  // Puts a cell under key (row, column); the cell keeps its own coordinate.
  static CellRef put(const SheetRef& sheet, std::uint32_t row,
                     std::uint16_t column, Cell cell) {
    // The map key and the cell's own coordinate are passed separately, so a test can make them
    // differ.
    CellRef ref = Shared<Cell>::make(std::move(cell));
    WriteLock<Sheet> w(sheet);
    // insert_or_assign replaces any cell already under that key.
    w->cells.map.insert_or_assign(Coordinate{row, column}, ref);
    return ref;
  }
  static CellRef put(const SheetRef& sheet, Cell cell) {
    // Uses the cell's own coordinate as its key.
    Coordinate c = cell.coordinate;
    return put(sheet, c.row, c.column, std::move(cell));
  }

  std::string json() {
    Result<JsonString> r = json_text(sheets_);
    EXPECT_TRUE(r.ok()) << r.error().message;
    // A failed export gives an empty text, so the comparison that follows also fails, after the
    // error message printed above.
    return r.ok() ? r->text : std::string();
  }

  // The text of the first sheet's cells array.
  std::string cells_json() {
    std::string text = json();
    std::size_t begin = text.find("\"cells\":");
    std::size_t end = text.find(",\"row_dimensions\":");
    // Without either marker the whole text is returned, so the failure message shows what was
    // written.
    if (begin == std::string::npos || end == std::string::npos) return text;
    // Skips the 8 characters of "cells": so the slice starts at the array's bracket.
    begin += 8;
    return text.substr(begin, end - begin);
  }

  SheetList sheets_;
};

TEST_F(JsonTest, EmptyBook) { EXPECT_EQ(json(), R"({"sheets":[]})"); }

// A sheet with nothing in it still writes every key, with empty arrays and the default dimensions.
TEST_F(JsonTest, NewSheet) {
  add_sheet();
  EXPECT_EQ(json(),
            R"({"sheets":[{"name":"Data","sheet_state":"visible",)"
            R"("merge_cells":[],"cells":[],)"
            R"("row_dimensions":{"default_height":20.0},)"
            R"("column_dimensions":{"default_width":22.5},"comments":[]}]})");
}

// Sheets appear in the order they were added, and the state text is written as given.
TEST_F(JsonTest, SheetsInListOrder) {
  add_sheet("one");
  add_sheet("two", "hidden");
  EXPECT_EQ(json(), std::string(R"({"sheets":[{"name":"one","sheet_state":)"
                                R"("visible","merge_cells":[],"cells":[],)") +
                        kEmptyTail +
                        R"(,{"name":"two","sheet_state":"hidden",)"
                        R"("merge_cells":[],"cells":[],)" +
                        kEmptyTail + "]}");
}

// The cell is changed through the reference kept after putting it, and the next export shows the
// change, read from the same shared cell in the map. The formula key goes between value and
// data_type.
TEST_F(JsonTest, CellWithAndWithoutFormula) {
  SheetRef sheet = add_sheet();
  CellRef cell = put(sheet, Cell({2, 3}, std::int32_t{42}, "n"));
  EXPECT_EQ(cells_json(), R"([{"row":2,"column":3,"value":42,"data_type":"n"}])");
  {
    WriteLock<Cell> w(cell);
    w->set_formula("=A1");
    w->set_data_type("f");
  }
  EXPECT_EQ(cells_json(),
            R"([{"row":2,"column":3,"value":42,"formula":"=A1",)"
            R"("data_type":"f"}])");
}

// Keys come in a fixed order whatever order they were set in: value, formula, data_type, style_id,
// hidden_value. An empty hidden value is still written as "", and only an absent one is left out.
TEST_F(JsonTest, OptionalKeysInOrder) {
  SheetRef sheet = add_sheet();
  Cell cell({1, 1}, std::string("Yes"), "s");
  cell.set_hidden_value("h");
  cell.set_style_id("st");
  put(sheet, std::move(cell));
  EXPECT_EQ(cells_json(),
            R"([{"row":1,"column":1,"value":"Yes","data_type":"s",)"
            R"("style_id":"st","hidden_value":"h"}])");

  Cell all({1, 2}, CellValue{}, "f");
  all.set_formula("=B1");
  all.set_hidden_value("");
  put(sheet, std::move(all));
  EXPECT_EQ(cells_json(),
            R"([{"row":1,"column":1,"value":"Yes","data_type":"s",)"
            R"("style_id":"st","hidden_value":"h"},)"
            R"({"row":1,"column":2,"value":null,"formula":"=B1",)"
            R"("data_type":"f","hidden_value":""}])");
}

// NaN and both infinities have no JSON number and are written as null. A whole double keeps ".0"
// to tell it from an integer, and 1e16 switches to exponent form.
TEST_F(JsonTest, ValueForms) {
  SheetRef sheet = add_sheet();
  put(sheet, Cell({1, 1}, CellValue{}, "s"));
  put(sheet, Cell({1, 2}, std::string(""), "s"));
  put(sheet, Cell({1, 3}, 3.0, "n"));
  put(sheet, Cell({1, 4}, std::numeric_limits<double>::quiet_NaN(), "n"));
  put(sheet, Cell({1, 5}, -std::numeric_limits<double>::infinity(), "n"));
  put(sheet, Cell({1, 6}, std::numeric_limits<std::int32_t>::min(), "n"));
  put(sheet, Cell({1, 7}, true, "b"));
  put(sheet, Cell({1, 8}, false, "b"));
  put(sheet, Cell({1, 9}, 1e16, "n"));
  EXPECT_EQ(cells_json(),
            R"([{"row":1,"column":1,"value":null,"data_type":"s"},)"
            R"({"row":1,"column":2,"value":"","data_type":"s"},)"
            R"({"row":1,"column":3,"value":3.0,"data_type":"n"},)"
            R"({"row":1,"column":4,"value":null,"data_type":"n"},)"
            R"({"row":1,"column":5,"value":null,"data_type":"n"},)"
            R"({"row":1,"column":6,"value":-2147483648,"data_type":"n"},)"
            R"({"row":1,"column":7,"value":true,"data_type":"b"},)"
            R"({"row":1,"column":8,"value":false,"data_type":"b"},)"
            R"({"row":1,"column":9,"value":1e+16,"data_type":"n"}])");
}

// The data type is written as an escaped string and is not checked against the known letters.
TEST_F(JsonTest, DataTypeTextWrittenAsGiven) {
  SheetRef sheet = add_sheet();
  put(sheet, Cell({1, 1}, std::string("x"), "inlineStr\""));
  EXPECT_EQ(cells_json(),
            R"([{"row":1,"column":1,"value":"x","data_type":"inlineStr\""}])");
}

// Depends on append_datetime_text in the value module.
TEST_F(JsonTest, DateTimeFractions) {
  SheetRef sheet = add_sheet();
  // The fields in the braces are, as the expected text shows, year, nanosecond, month, day, hour,
  // minute, second.
  DateTime dt{2024, 250000000, 1, 2, 3, 4, 5};
  put(sheet, Cell({1, 1}, dt, "d"));
  dt.nanosecond = 250001000;
  put(sheet, Cell({1, 2}, dt, "d"));
  dt.nanosecond = 0;
  put(sheet, Cell({1, 3}, dt, "d"));
  // Fractions drop trailing zeros down to groups of three digits: 250000000 ns gives .250,
  // 250001000 gives .250001, and zero gives no fraction at all.
  EXPECT_EQ(cells_json(),
            R"([{"row":1,"column":1,"value":"2024-01-02T03:04:05.250",)"
            R"("data_type":"d"},)"
            R"({"row":1,"column":2,"value":"2024-01-02T03:04:05.250001",)"
            R"("data_type":"d"},)"
            R"({"row":1,"column":3,"value":"2024-01-02T03:04:05",)"
            R"("data_type":"d"}])");
}

// Keys sort by row, then by column, both unsigned: row 0 comes first, row 4294967295 last, and
// column 65535 after column 5 in row 1.
TEST_F(JsonTest, CellsSortedByKeyUnsigned) {
  SheetRef sheet = add_sheet();
  const Coordinate keys[] = {{2, 1}, {4294967295u, 0}, {1, 5},
                             {1, 65535}, {0, 7},        {1, 2}};
  for (Coordinate k : keys) put(sheet, Cell(k, std::int32_t{0}, "n"));
  std::string text = cells_json();
  std::vector<std::string> order;
  for (std::size_t at = text.find("{\"row\":"); at != std::string::npos;
       at = text.find("{\"row\":", at + 1)) {
    // Each entry is the slice from {"row": up to ,"value", which holds just the coordinate.
    order.push_back(text.substr(at, text.find(",\"value\"", at) - at));
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       R"({"row":0,"column":7)", R"({"row":1,"column":2)",
                       R"({"row":1,"column":5)", R"({"row":1,"column":65535)",
                       R"({"row":2,"column":1)",
                       R"({"row":4294967295,"column":0)"}));
}

// A cell shared with a copied sheet that renumbered its cells: the key
// places it, its own coordinate is what is shown.
TEST_F(JsonTest, CellPlacedByKeyShowsOwnCoordinate) {
  // The cell under key (1,1) shows (9,9) yet sits between keys (0,3) and (2,1), so placement
  // follows the key alone.
  SheetRef sheet = add_sheet();
  put(sheet, 1, 1, Cell({9, 9}, std::string("moved"), "s"));
  put(sheet, 2, 1, Cell({2, 1}, std::string("kept"), "s"));
  put(sheet, 0, 3, Cell({0, 3}, std::string("first"), "s"));
  EXPECT_EQ(cells_json(),
            R"([{"row":0,"column":3,"value":"first","data_type":"s"},)"
            R"({"row":9,"column":9,"value":"moved","data_type":"s"},)"
            R"({"row":2,"column":1,"value":"kept","data_type":"s"}])");
}

// Each record is written under its key as a string, followed by its fields in the order number,
// size, hidden, collapsed, level. The default comes after the records.
TEST_F(JsonTest, RowAndColumnRecords) {
  SheetRef sheet = add_sheet();
  {
    WriteLock<Sheet> w(sheet);
    w->row_dimensions.rows.emplace(3u, Boxed<RowDimension>({3, 15.0}));
    w->column_dimensions.columns.emplace(
        std::uint16_t{2}, Boxed<ColumnDimension>({2, 30.0}));
  }
  std::string text = json();
  EXPECT_NE(text.find(R"("row_dimensions":{"rows":{"3":{"row_num":3,)"
                      R"("height":15.0,"hidden":false,"collapsed":false,)"
                      R"("level":0}},"default_height":20.0})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("column_dimensions":{"columns":{"2":{"col_num":2,)"
                      R"("width":30.0,"hidden":false,"collapsed":false,)"
                      R"("level":0}},"default_width":22.5})"),
            std::string::npos)
      << text;
}

// Keys 0, 7 and the largest uint32 all appear, and level 4294967295 is written in full.
TEST_F(JsonTest, SeveralRecordsEachOnce) {
  SheetRef sheet = add_sheet();
  {
    WriteLock<Sheet> w(sheet);
    for (std::uint32_t r : {7u, 4294967295u, 0u}) {
      w->row_dimensions.rows.emplace(
          r, Boxed<RowDimension>({r, 1.5, true, true, 4294967295u}));
    }
  }
  std::string text = json();
  for (const char* member :
       {R"("7":{"row_num":7,"height":1.5,"hidden":true,"collapsed":true,"level":4294967295})",
        R"("4294967295":{"row_num":4294967295,"height":1.5,"hidden":true,"collapsed":true,"level":4294967295})",
        R"("0":{"row_num":0,"height":1.5,"hidden":true,"collapsed":true,"level":4294967295})"}) {
    EXPECT_NE(text.find(member), std::string::npos) << member;
  }
  // Three members joined by exactly two commas inside "rows".
  std::size_t rows = text.find(R"("rows":{)");
  std::size_t end = text.find(R"(},"default_height")");
  ASSERT_NE(rows, std::string::npos);
  std::string inner = text.substr(rows, end - rows);
  // At least one member follows another after a comma, and no empty member leaves a doubled comma.
  EXPECT_NE(inner.find("},\""), std::string::npos);
  EXPECT_EQ(inner.find(",,"), std::string::npos);
}

// Merge ranges are written as arrays of four numbers in the order they were stored, extreme values
// included. Comments follow in list order, with the newline escaped.
TEST_F(JsonTest, MergeRangesAndComments) {
  SheetRef sheet = add_sheet();
  {
    WriteLock<Sheet> w(sheet);
    w->merge_cells.push_back({1, 2, 1, 3});
    w->merge_cells.push_back({4294967295u, 0, 65535, 0});
    w->comments.push_back(Shared<Comment>::make(Comment{{1, 2}, "me", "note"}));
    w->comments.push_back(Shared<Comment>::make(Comment{{0, 0}, "", "a\nb"}));
  }
  EXPECT_EQ(json(),
            R"({"sheets":[{"name":"Data","sheet_state":"visible",)"
            R"("merge_cells":[[1,2,1,3],[4294967295,0,65535,0]],"cells":[],)"
            R"("row_dimensions":{"default_height":20.0},)"
            R"("column_dimensions":{"default_width":22.5},)"
            R"("comments":[{"row":1,"column":2,"author":"me","text":"note"},)"
            R"({"row":0,"column":0,"author":"","text":"a\nb"}]}]})");
}

TEST_F(JsonTest, SheetNameEscapes) {
  add_sheet(std::string_view("q\"b\\t\tx\x01", 8));
  add_sheet("\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82");  // "Лист"
  std::string text = json();
  EXPECT_NE(text.find(R"("name":"q\"b\\t\tx\u0001")"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"name\":\"\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\""),
            std::string::npos)
      << text;
}

// Every byte: the escaped ones by the table, all others copied unchanged.
TEST_F(JsonTest, EveryByteOfAString) {
  // A name made of all 256 byte values in order.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  add_sheet(all);
  std::string expected = R"({"sheets":[{"name":")";
  for (int b = 0; b < 256; ++b) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (b) {
      case '"': expected += "\\\""; break;
      case '\\': expected += "\\\\"; break;
      case 0x08: expected += "\\b"; break;
      case 0x09: expected += "\\t"; break;
      case 0x0A: expected += "\\n"; break;
      case 0x0C: expected += "\\f"; break;
      case 0x0D: expected += "\\r"; break;
      default:
        if (b < 0x20) {
          expected += "\\u00";
          expected += kHex[b >> 4];
          expected += kHex[b & 0xF];
        } else {
          expected += static_cast<char>(b);
        }
    }
  }
  expected += R"(","sheet_state":"visible","merge_cells":[],"cells":[],)";
  expected += kEmptyTail;
  expected += "]}";
  EXPECT_EQ(json(), expected);
  EXPECT_NE(expected.find("\\u001f"), std::string::npos);
  EXPECT_NE(expected.find("\\u0000"), std::string::npos);
}

// book_copy_sheet appends the copy as "Sheet 2", sharing the source's cell. A cell put into the
// copy later appears only in the copy.
TEST_F(JsonTest, CopyWithinBookListedLastWithSharedCells) {
  SheetRef source = add_sheet("Data");
  put(source, Cell({1, 1}, std::string("shared"), "s"));
  SheetRef copy = book_copy_sheet(sheets_, source);
  put(copy, Cell({2, 2}, std::int32_t{5}, "n"));
  const std::string shared =
      R"({"row":1,"column":1,"value":"shared","data_type":"s"})";
  EXPECT_EQ(json(),
            std::string(R"({"sheets":[{"name":"Data","sheet_state":"visible",)"
                        R"("merge_cells":[],"cells":[)") +
                shared + "]," + kEmptyTail +
                R"(,{"name":"Sheet 2","sheet_state":"visible",)"
                R"("merge_cells":[],"cells":[)" +
                shared + R"(,{"row":2,"column":2,"value":5,"data_type":"n"}],)" +
                kEmptyTail + "]}");
}

// The locks of the sheet, the cell and the comment are each checked once the export has returned.
TEST_F(JsonTest, ReleasesEveryLock) {
  SheetRef sheet = add_sheet();
  CellRef cell = put(sheet, Cell({1, 1}, std::int32_t{1}, "n"));
  CommentRef comment = Shared<Comment>::make(Comment{{1, 1}, "a", "b"});
  {
    WriteLock<Sheet> w(sheet);
    w->comments.push_back(comment);
  }
  json();
  EXPECT_TRUE(lock_is_free(sheet));
  EXPECT_TRUE(lock_is_free(cell));
  EXPECT_TRUE(lock_is_free(comment));
}

// The same fixture for the tests that run threads of their own.
class JsonThreads : public JsonTest {};

// Exports run while a writer changes a cell: each export sees one whole value
// and none of them waits for ever. Meant for the sanitizer builds.
TEST_F(JsonThreads, ExportsAlongsideWriter) {
  // One string cell for the writer to flip, plus 48 integer cells so each export takes longer.
  SheetRef sheet = add_sheet();
  CellRef cell = put(sheet, Cell({1, 1}, std::string("a"), "s"));
  for (std::uint16_t c = 2; c < 50; ++c) {
    put(sheet, Cell({1, c}, std::int32_t{c}, "n"));
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    bool flip = false;
    while (!stop.load()) {
      // The write lock makes each switch between "a" and "bb" whole. An export that failed, or
      // that saw neither value, counts as bad.
      WriteLock<Cell> w(cell);
      w->value = std::string(flip ? "a" : "bb");
      flip = !flip;
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        Result<JsonString> r = json_text(sheets_);
        if (!r.ok() ||
            (r->text.find(R"("value":"a")") == std::string::npos &&
             r->text.find(R"("value":"bb")") == std::string::npos)) {
          ++bad;
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  // The writer is stopped only after all readers finish, so every export runs while it is writing.
  stop = true;
  writer.join();
  EXPECT_EQ(bad.load(), 0);
}

struct NumberCase {
  double value;
  const char* text;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.text; }

class JsonNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumberTest, Form) {
  std::string out = "x";
  // The number is appended after an "x", which checks that the text already there is kept.
  append_json_number(GetParam().value, out);
  EXPECT_EQ(out, std::string("x") + GetParam().text);
}

// Whole values keep ".0" and stay plain up to 9007199254740992, and from 1e16 the form is exponent
// with an explicit sign. Small values are plain down to 0.00001 and take exponent form from 1e-6.
// Digits are the shortest that read back; for example, 0.1 + 0.2 gives 0.30000000000000004.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonNumberTest,
    ::testing::Values(
        NumberCase{0.0, "0.0"}, NumberCase{-0.0, "-0.0"},
        NumberCase{3.0, "3.0"}, NumberCase{20.0, "20.0"},
        NumberCase{22.5, "22.5"}, NumberCase{123.456, "123.456"},
        NumberCase{1e15, "1000000000000000.0"}, NumberCase{1e16, "1e+16"},
        NumberCase{123456789012345680.0, "1.2345678901234568e+17"},
        NumberCase{0.00001, "0.00001"}, NumberCase{0.000025, "0.000025"},
        NumberCase{0.000001, "1e-6"}, NumberCase{0.00000015, "1.5e-7"},
        NumberCase{0.1 + 0.2, "0.30000000000000004"},
        NumberCase{std::numeric_limits<double>::max(),
                   "1.7976931348623157e+308"},
        NumberCase{std::numeric_limits<double>::denorm_min(), "5e-324"},
        // Beyond the table: signs, the edges of the plain range, other
        // exponents.
        NumberCase{-1.5, "-1.5"}, NumberCase{-1e-7, "-1e-7"},
        NumberCase{-1e300, "-1e+300"}, NumberCase{100.0, "100.0"},
        NumberCase{0.5, "0.5"}, NumberCase{1234567890123456.7,
                                           "1234567890123456.8"},
        NumberCase{9007199254740992.0, "9007199254740992.0"},
        NumberCase{2.5e16, "2.5e+16"}, NumberCase{1e21, "1e+21"},
        NumberCase{1e100, "1e+100"},
        NumberCase{std::numeric_limits<double>::min(),
                   "2.2250738585072014e-308"},
        NumberCase{std::numeric_limits<double>::quiet_NaN(), "null"},
        NumberCase{-std::numeric_limits<double>::quiet_NaN(), "null"},
        NumberCase{std::numeric_limits<double>::infinity(), "null"},
        NumberCase{-std::numeric_limits<double>::infinity(), "null"}));


// The significant digits of a decimal text, without the point, the exponent
// and the zeros at either end.
std::string significant_digits(std::string_view text) {
  // Only the digits before any 'e' count, so the exponent's digits are left out.
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // Leading and trailing zeros are removed, so "1000000000000000.0" and "1e+16" both reduce to
  // "1", and plain and exponent forms can be compared.
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// Random doubles of every magnitude: the JSON form reads back to the same
// value and has the digits of the standard library's shortest form.
TEST(JsonNumberProperty, ReadsBackWithShortestDigits) {
  // A fixed seed makes any failing value reappear on the next run.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    // Any bit pattern, but on every even round a short decimal instead: an integer below 1e8
    // divided by 1000.
    double value = std::bit_cast<double>(rng());
    if (i % 2 == 0) value = static_cast<double>(rng() % 100000000) / 1000.0;
    // Infinities, NaN and both zeros are left to the table above.
    if (!std::isfinite(value) || value == 0) continue;
    std::string text;
    append_json_number(value, text);
    double back = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), back);
    // from_chars must read the whole text and give back the same double.
    ASSERT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
    ASSERT_EQ(back, value) << text;
    char shortest[32];
    // to_chars in scientific form with no precision gives the shortest digits that read back, and
    // the writer's digits must equal them.
    char* stop = std::to_chars(shortest, shortest + sizeof shortest, value,
                               std::chars_format::scientific).ptr;
    ASSERT_EQ(significant_digits(text),
              significant_digits(std::string_view(shortest, stop - shortest)))
        << text;
  }
}

struct DateTimeCase {
  DateTime value;
  const char* text;
};

void PrintTo(const DateTimeCase& c, std::ostream* os) { *os << c.text; }

class JsonDateTimeTest : public ::testing::TestWithParam<DateTimeCase> {};

// The value text with T between date and time, as a JSON string.
TEST_P(JsonDateTimeTest, Form) {
  // Each case exports a one-cell sheet and looks for the value followed by its data type.
  SheetList sheets;
  SheetRef sheet = book_add_sheet(sheets, "D", "visible");
  {
    WriteLock<Sheet> w(sheet);
    w->cells.map.insert_or_assign(
        Coordinate{1, 1},
        Shared<Cell>::make(Cell({1, 1}, GetParam().value, "d")));
  }
  Result<JsonString> r = json_text(sheets);
  ASSERT_TRUE(r.ok());
  std::string expected =
      std::string(R"("value":")") + GetParam().text + R"(","data_type":"d")";
  EXPECT_NE(r->text.find(expected), std::string::npos) << r->text;
}

// A nanosecond count of 1e9 or more marks a leap second: 1000000000 on second 59 is written as
// second 60, and 1500000000 as 60.500. Years are four digits, with '-' below zero and '+' past
// 9999.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonDateTimeTest,
    ::testing::Values(
        DateTimeCase{{2024, 0, 1, 2, 3, 4, 5}, "2024-01-02T03:04:05"},
        DateTimeCase{{2024, 250000000, 1, 2, 3, 4, 5},
                     "2024-01-02T03:04:05.250"},
        DateTimeCase{{2024, 250001000, 1, 2, 3, 4, 5},
                     "2024-01-02T03:04:05.250001"},
        DateTimeCase{{2024, 250000001, 1, 2, 3, 4, 5},
                     "2024-01-02T03:04:05.250000001"},
        // A leap second is kept as second 59 with a second's worth of
        // nanoseconds on top.
        DateTimeCase{{2016, 1000000000, 12, 31, 23, 59, 59},
                     "2016-12-31T23:59:60"},
        DateTimeCase{{2024, 1500000000, 2, 29, 23, 59, 59},
                     "2024-02-29T23:59:60.500"},
        DateTimeCase{{0, 0, 1, 1, 0, 0, 0}, "0000-01-01T00:00:00"},
        DateTimeCase{{9999, 0, 12, 31, 0, 0, 0}, "9999-12-31T00:00:00"},
        DateTimeCase{{-44, 0, 3, 15, 0, 0, 0}, "-0044-03-15T00:00:00"},
        DateTimeCase{{10000, 0, 1, 1, 0, 0, 0}, "+10000-01-01T00:00:00"}));


// The cells' keys in the order the text lists them.
std::vector<Coordinate> listed_keys(std::string_view text) {
  std::vector<Coordinate> keys;
  for (std::size_t at = text.find("{\"row\":"); at != std::string_view::npos;
       at = text.find("{\"row\":", at + 1)) {
    unsigned long long row = 0;
    unsigned long long column = 0;
    // 40 bytes cover the longest head, {"row":4294967295,"column":65535, which is 32 bytes.
    std::string piece(text.substr(at, 40));
    if (std::sscanf(piece.c_str(), "{\"row\":%llu,\"column\":%llu", &row,
                    &column) != 2) {
      // Stops at the first head that does not parse, which leaves a shorter list that fails the
      // comparison.
      break;
    }
    // The sheet has no comments, so every {"row": head found belongs to a cell.
    keys.push_back({static_cast<std::uint32_t>(row),
                    static_cast<std::uint16_t>(column)});
  }
  return keys;
}

class JsonOrderTest : public ::testing::TestWithParam<KeyShape> {};

// Always sorted key order, each cell once.
TEST_P(JsonOrderTest, CellsInKeyOrder) {
  // random_keys gives keys of the case's shape. emplace keeps the first cell under a key that
  // repeats.
  std::vector<Coordinate> keys = random_keys(GetParam());
  SheetList sheets;
  SheetRef sheet = book_add_sheet(sheets, "S", "visible");
  {
    WriteLock<Sheet> w(sheet);
    for (Coordinate key : keys) {
      w->cells.map.emplace(key,
                           Shared<Cell>::make(Cell(key, CellValue{}, "s")));
    }
  }
  // Coordinate's own ordering is taken as the order the export must list.
  std::sort(keys.begin(), keys.end());
  Result<JsonString> r = json_text(sheets);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(listed_keys(r->text), keys);
}

INSTANTIATE_TEST_SUITE_P(Table, JsonOrderTest, ::testing::ValuesIn(kKeyShapes),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A text longer than the writer guesses room for: counted, then escaped.
TEST_F(JsonTest, LongTextOfEscapes) {
  // Each quote doubles to two bytes and each 0x01 grows to six, far beyond the raw length.
  SheetRef sheet = add_sheet();
  const std::string quotes(100000, '"');
  const std::string controls(5000, '\x01');
  put(sheet, Cell({1, 1}, quotes, "s"));
  put(sheet, Cell({1, 2}, controls, "s"));
  std::string expected = R"([{"row":1,"column":1,"value":")";
  for (std::size_t i = 0; i < quotes.size(); ++i) expected += "\\\"";
  expected += R"(","data_type":"s"},{"row":1,"column":2,"value":")";
  for (std::size_t i = 0; i < controls.size(); ++i) expected += "\\u0001";
  expected += R"(","data_type":"s"}])";
  EXPECT_EQ(cells_json(), expected);
}

// Whether the text is ASCII decides how the binding makes its str; one
// byte of 0x80 or above anywhere makes it not.
TEST_F(JsonTest, AsciiFlag) {
  SheetRef sheet = add_sheet();
  // 0x7F is below 0x80 and so still counts as ASCII.
  CellRef cell = put(sheet, Cell({1, 1}, std::string("plain \x7f"), "s"));
  {
    Result<JsonString> r = json_text(sheets_);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->written.ascii);
  }
  // The high byte is placed at the start, after one ASCII byte, and after eight bytes, so it must
  // be found wherever a word-wise scan splits the text. It is put in the formula, so that text is
  // scanned too.
  const std::string non_ascii[] = {"\xC3\xA9", "x\x80", "12345678\xFF"};
  for (const std::string& text : non_ascii) {
    {
      WriteLock<Cell> w(cell);
      w->set_formula("=" + text);
    }
    Result<JsonString> r = json_text(sheets_);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->written.ascii) << text;
  }
}

// A text of several MiB (the sink's memory is then faulted in a piece at a
// time) is whole, also around one cell that asks for more room than a piece
// at once.
TEST_F(JsonTest, LargeText) {
  SheetRef sheet = add_sheet();
  // 5 MiB in one cell, placed among many small cells.
  const std::string big(5 << 20, 'x');
  {
    WriteLock<Sheet> w(sheet);
    // Key (50000, 2) sorts between (50000, 1) and (50001, 1), which the expected run spells out.
    w->cells.map.emplace(Coordinate{50000, 2},
                         Shared<Cell>::make(Cell({50000, 2}, big, "s")));
    for (std::uint32_t r = 1; r <= 100000; ++r) {
      w->cells.map.emplace(
          Coordinate{r, 1},
          Shared<Cell>::make(Cell({r, 1}, "text " + std::to_string(r), "s")));
    }
  }
  Result<JsonString> r = json_text(sheets_);
  ASSERT_TRUE(r.ok());
  // Over 10 MiB in all: the big cell plus 100000 small ones.
  ASSERT_GT(r->text.size(), std::size_t{10} << 20);
  const std::string_view text = r->text;
  // Found by its short head, then compared whole: a search for the whole
  // run would compare megabytes at every quote.
  const std::string head =
      R"("data_type":"s"},{"row":50000,"column":2,"value":")";
  const std::string run =
      head + big + R"(","data_type":"s"},{"row":50001,"column":1,)";
  const std::size_t at = text.find(head);
  ASSERT_NE(at, std::string_view::npos);
  EXPECT_EQ(text.substr(at, run.size()), run);
  // The first 85 bytes run from the start of the text through the first cell's row key.
  EXPECT_EQ(text.substr(0, 85),
            R"({"sheets":[{"name":"Data","sheet_state":"visible",)"
            R"("merge_cells":[],"cells":[{"row":1,)");
  EXPECT_NE(text.find(R"({"row":54321,"column":1,"value":"text 54321",)"),
            std::string_view::npos);
  // The last cell is row 100000, and the sheet closes with the empty tail.
  EXPECT_TRUE(text.ends_with(
      std::string(R"("value":"text 100000","data_type":"s"}],)") +
      kEmptyTail + "]}"));
}

// Random books, written by the writer and by the plain reference writer
// below, must give the same text byte for byte. Record maps hold at most one
// record each, so their unspecified order does not enter the texts.
class RandomBooks {
 public:
  // Every choice comes from this one generator, so a seed rebuilds the same book.
  explicit RandomBooks(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t next() { return rng_(); }
  // below(n) gives 0 to n-1, so chance(p) is true for p of every 100 draws on average.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }

  // Lengths around the word sizes a scanner may use; bytes from the whole
  // range, the escaped ones often.
  std::string text() {
    // Lengths sit around 8, 16 and 32, where a word-wise scan changes step.
    static constexpr std::size_t kLengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17,
                                               31, 32, 33, 64, 100, 300};
    // 2 in 100 texts run from 2000 to 6999 bytes, past the room a writer might guess.
    const std::size_t n = chance(2) ? 2000 + below(5000)
                                    : kLengths[below(std::size(kLengths))];
    // Each text has one flavour: lowercase letters, characters with escapes mixed in, pieces of
    // UTF-8, or any byte.
    const unsigned flavour = static_cast<unsigned>(below(4));
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      if (flavour == 0) {
        s += static_cast<char>('a' + below(26));
      } else if (flavour == 1) {
        // sizeof counts the array's terminating NUL, so below(sizeof kSpecial) can also pick a
        // zero byte.
        static constexpr char kSpecial[] = "\"\\\b\f\n\r\t\x01\x1f\x7f/ ";
        // '0' plus 0 to 74 spans the bytes '0' to 'z', a range that includes the backslash.
        s += chance(70) ? static_cast<char>('0' + below(75))
                        : kSpecial[below(sizeof kSpecial)];
      } else if (flavour == 2) {
        // Single bytes taken from a two-byte and a three-byte UTF-8 character, so the sequences
        // are often cut or out of order.
        s += "\xD0\x9B\xE2\x82\xAC"[below(5)];
      } else {
        s += static_cast<char>(below(256));
      }
    }
    return s;
  }

  std::optional<std::string> maybe_text(unsigned percent) {
    if (!chance(percent)) return std::nullopt;
    return text();
  }

  double number() {
    static constexpr double kSpecial[] = {
        0.0, -0.0, 1e15, 1e16, 1e-5, 1e-6, 9007199254740992.0,
        9007199254740993.0, 0.1, 123.456, 5e-324, 2.2250738585072014e-308,
        1.7976931348623157e308, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()};
    switch (below(6)) {
      // Edge values: the signed zeros, the values at the 1e16 and 1e-5 switches, the limits of
      // exact integers, the smallest and largest doubles, and the non-finite ones.
      case 0: return kSpecial[below(std::size(kSpecial))];
      case 1: return std::bit_cast<double>(next());  // any bit pattern
      case 2: {  // short decimals, the common case in sheets
        // Quarters are exact in binary, go up to 499999.75, and are negated half the time.
        double v = static_cast<double>(below(2000000)) / 4.0;
        return chance(50) ? -v : v;
      }
      case 3: {
        // An integer below a million, multiplied by up to 10^23, so it crosses the 1e16 switch.
        double v = static_cast<double>(below(1000000));
        for (std::uint64_t e = below(24); e > 0; --e) v *= 10;
        return v;
      }
      case 4: {
        // x.5 divided by 10 up to 11 times, which reaches below the 1e-5 switch.
        double v = static_cast<double>(below(100000)) + 0.5;
        for (std::uint64_t e = below(12); e > 0; --e) v /= 10;
        return v;
      }
      // Any 64-bit integer, as a double.
      default: return static_cast<double>(static_cast<std::int64_t>(next()));
    }
  }

  DateTime datetime() {
    // Nanoseconds of every form: none, trimmed to 3, 6 or 9 digits, and the leap-second values
    // from 1e9 up.
    static constexpr std::uint32_t kNanos[] = {0, 250000000, 250001000,
                                               250000001, 999999999,
                                               1000000000, 1500000000};
    DateTime dt;
    // Mostly four-digit years; the rest spread from -262143 to 262142, past both ends of the
    // padded range.
    dt.year = chance(80) ? static_cast<std::int32_t>(below(10000))
                         : static_cast<std::int32_t>(below(524286)) - 262143;
    dt.month = static_cast<std::uint8_t>(1 + below(12));
    // Days up to 28 are valid in every month.
    dt.day = static_cast<std::uint8_t>(1 + below(28));
    dt.hour = static_cast<std::uint8_t>(below(24));
    dt.minute = static_cast<std::uint8_t>(below(60));
    dt.second = static_cast<std::uint8_t>(below(60));
    dt.nanosecond = kNanos[below(std::size(kNanos))];
    return dt;
  }

  CellValue value() {
    switch (below(7)) {
      case 0: return CellValue{};
      // Text comes up twice as often as each other kind.
      case 1: case 2: return text();
      case 3: return number();
      case 4:
        // Going through uint32 lets any int32 value come up, negatives included.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(next()));
      case 5: return chance(50);
      default: return datetime();
    }
  }

  Cell cell(Coordinate at) {
    static constexpr const char* kTypes[] = {"s", "n", "b", "d", "f"};
    // One data type in ten is a random text instead of a letter.
    std::string type = chance(90) ? kTypes[below(5)] : text();
    Cell cell(at, value(), type);
    // maybe_text gives nullopt most of the time, which leaves that part absent.
    cell.set_formula(maybe_text(15));
    cell.set_style_id(maybe_text(15));
    cell.set_hidden_value(maybe_text(10));
    return cell;
  }

  // Keys in several shapes: small, dense, spread over every byte of the row
  // and column.
  Coordinate key(unsigned shape) {
    // Shape 0 gives many repeated keys, shape 1 a dense range, and any other shape any uint32 row
    // and uint16 column.
    switch (shape) {
      case 0: return {static_cast<std::uint32_t>(below(50)),
                      static_cast<std::uint16_t>(below(20))};
      case 1: return {static_cast<std::uint32_t>(below(100000)),
                      static_cast<std::uint16_t>(below(300))};
      default: return {static_cast<std::uint32_t>(next()),
                       static_cast<std::uint16_t>(next())};
    }
  }

  void fill_sheet(SheetList& sheets, std::size_t cells, const CellRef* shared) {
    std::string name = text();
    // Half the states are random text, since the state is written as given.
    std::string state = chance(50) ? std::string("visible") : text();
    SheetRef sheet = book_add_sheet(sheets, name, state);
    WriteLock<Sheet> w(sheet);
    const unsigned shape = static_cast<unsigned>(below(3));
    for (std::size_t i = 0; i < cells; ++i) {
      Coordinate at = key(shape);
      // Now and then a key that differs from the cell's own coordinate.
      Coordinate own = chance(5) ? key(2) : at;
      // A repeated key replaces the earlier cell, so a sheet may hold fewer cells than asked for.
      w->cells.map.insert_or_assign(at, Shared<Cell>::make(cell(own)));
    }
    // The same cell reference may go into several sheets of one book, under a random key in each.
    if (shared != nullptr) w->cells.map.insert_or_assign(key(2), *shared);
    for (std::uint64_t n = below(4); n > 0; --n) {
      // Merge ranges hold arbitrary numbers, a start beyond its end included; both writers copy
      // them as given.
      w->merge_cells.push_back({static_cast<std::uint32_t>(next()),
                                static_cast<std::uint32_t>(next()),
                                static_cast<std::uint16_t>(next()),
                                static_cast<std::uint16_t>(next())});
    }
    for (std::uint64_t n = below(4); n > 0; --n) {
      w->comments.push_back(Shared<Comment>::make(
          Comment{key(2), text(), text()}));
    }
    if (chance(40)) {
      // The record's key and its row_num are drawn separately, so they rarely agree.
      auto row = static_cast<std::uint32_t>(next());
      w->row_dimensions.rows.emplace(
          row, Boxed<RowDimension>({static_cast<std::uint32_t>(next()),
                                    number(), chance(50), chance(50),
                                    static_cast<std::uint32_t>(next())}));
    }
    if (chance(40)) {
      auto column = static_cast<std::uint16_t>(next());
      w->column_dimensions.columns.emplace(
          column, Boxed<ColumnDimension>({static_cast<std::uint16_t>(next()),
                                          number(), chance(50), chance(50),
                                          static_cast<std::uint32_t>(next())}));
    }
    if (chance(30)) w->row_dimensions.default_height = number();
    if (chance(30)) w->column_dimensions.default_width = number();
  }

  SheetList book(std::size_t max_cells) {
    SheetList sheets;
    // One shared cell per book, offered to each sheet with a chance of 30 in 100.
    CellRef shared = Shared<Cell>::make(cell(key(2)));
    // Zero to three sheets, so an empty book comes up too.
    for (std::uint64_t n = below(4); n > 0; --n) {
      const std::size_t cells = below(max_cells + 1);
      fill_sheet(sheets, cells, chance(30) ? &shared : nullptr);
    }
    return sheets;
  }

 private:
  std::mt19937_64 rng_;
};

// SECTION: the reference writer
//
// The JSON layout written the plain way, one std::string append at a time,
// with none of the writer's shortcuts (ordering by offset, room asked once,
// word-wise escaping, mapped buffers). Numbers come from append_json_number
// and date texts from append_datetime_text, which have tests of their own.

// Appends each piece in turn (one concatenation of temporaries trips a
// false -Wrestrict in GCC 12).
template <typename... Pieces>
void ref_put(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

void ref_string(std::string_view text, std::string& out) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char hex[8];
          // Four lowercase hex digits; the six characters and the NUL fit in 8 bytes.
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Chooses by the variant's kind: empty as null, text escaped, doubles through append_json_number,
// integers in decimal, bools as words, and date-times quoted with a T.
void ref_value(const CellValue& value, std::string& out) {
  if (std::holds_alternative<std::monostate>(value)) {
    out += "null";
  } else if (const auto* text = std::get_if<Text>(&value)) {
    ref_string(text->view(), out);
  } else if (const auto* number = std::get_if<double>(&value)) {
    append_json_number(*number, out);
  } else if (const auto* integer = std::get_if<std::int32_t>(&value)) {
    out += std::to_string(*integer);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    out += *flag ? "true" : "false";
  } else {
    out += '"';
    append_datetime_text(std::get<DateTime>(value), 'T', out);
    out += '"';
  }
}

// An absent part writes nothing; a present one, even an empty one, writes its key and its string.
void ref_optional(const char* key, const std::optional<std::string>& text,
                  std::string& out) {
  if (!text) return;
  ref_put(out, ",\"", key, "\":");
  ref_string(*text, out);
}

// Keys are written in the order the fixed tests pin: row, column, value, formula, data_type,
// style_id, hidden_value.
void ref_cell(const Cell& cell, std::string& out) {
  ref_put(out, "{\"row\":", std::to_string(cell.coordinate.row),
          ",\"column\":", std::to_string(cell.coordinate.column),
          ",\"value\":");
  ref_value(cell.value, out);
  ref_optional("formula", cell.formula(), out);
  out += ",\"data_type\":";
  ref_string(cell.data_type(), out);
  ref_optional("style_id", cell.style_id(), out);
  ref_optional("hidden_value", cell.hidden_value(), out);
  out += '}';
}

// Row and column records share this form; only the key names and the number and size passed in
// differ.
template <typename Record>
void ref_record(const Record& record, const char* number_key,
                std::uint64_t number, const char* size_key, double size,
                std::string& out) {
  ref_put(out, "{\"", number_key, "\":", std::to_string(number), ",\"",
          size_key, "\":");
  append_json_number(size, out);
  ref_put(out, ",\"hidden\":", record.hidden ? "true" : "false",
          ",\"collapsed\":", record.collapsed ? "true" : "false",
          ",\"level\":", std::to_string(record.level), "}");
}

void ref_sheet(const Sheet& sheet, std::string& out) {
  out += "{\"name\":";
  ref_string(sheet.name, out);
  out += ",\"sheet_state\":";
  ref_string(sheet.sheet_state, out);
  out += ",\"merge_cells\":[";
  for (std::size_t i = 0; i < sheet.merge_cells.size(); ++i) {
    const MergeRange& r = sheet.merge_cells[i];
    if (i > 0) out += ',';
    ref_put(out, "[", std::to_string(r.start_row), ",",
            std::to_string(r.end_row), ",", std::to_string(r.start_col), ",",
            std::to_string(r.end_col), "]");
  }
  // Cells by key: row, then column.
  std::vector<std::pair<Coordinate, const CellRef*>> cells;
  // Collects the cells with their keys, then sorts them by the (row, column) pair, both unsigned.
  for (const auto& [key, cell] : sheet.cells.map) cells.emplace_back(key, &cell);
  std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.row, a.first.column) <
           std::pair(b.first.row, b.first.column);
  });
  out += "],\"cells\":[";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    // Each cell is read under its own lock, since a cell may be shared between sheets.
    ReadLock<Cell> cell(*cells[i].second);
    ref_cell(*cell, out);
  }
  out += "],\"row_dimensions\":{";
  // The rows member is written only when there is a record, but the default height always is.
  if (!sheet.row_dimensions.rows.empty()) {
    out += "\"rows\":{";
    bool first = true;
    for (const auto& [key, record] : sheet.row_dimensions.rows) {
      if (!first) out += ',';
      first = false;
      ref_put(out, "\"", std::to_string(key), "\":");
      ref_record(*record, "row_num", record->row_num, "height", record->height,
                 out);
    }
    // The closing brace plus the comma before default_height.
    out += "},";
  }
  out += "\"default_height\":";
  append_json_number(sheet.row_dimensions.default_height, out);
  out += "},\"column_dimensions\":{";
  if (!sheet.column_dimensions.columns.empty()) {
    out += "\"columns\":{";
    bool first = true;
    for (const auto& [key, record] : sheet.column_dimensions.columns) {
      if (!first) out += ',';
      first = false;
      ref_put(out, "\"", std::to_string(key), "\":");
      ref_record(*record, "col_num", record->col_num, "width", record->width,
                 out);
    }
    out += "},";
  }
  out += "\"default_width\":";
  append_json_number(sheet.column_dimensions.default_width, out);
  out += "},\"comments\":[";
  for (std::size_t i = 0; i < sheet.comments.size(); ++i) {
    if (i > 0) out += ',';
    // Comments are shared references too and are read under their locks.
    ReadLock<Comment> c(sheet.comments[i]);
    ref_put(out, "{\"row\":", std::to_string(c->coordinate.row),
            ",\"column\":", std::to_string(c->coordinate.column),
            ",\"author\":");
    ref_string(c->author, out);
    out += ",\"text\":";
    ref_string(c->text, out);
    out += '}';
  }
  out += "]}";
}

std::string reference_json(const SheetList& sheets) {
  std::string out = "{\"sheets\":[";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (i > 0) out += ',';
    // Each sheet is read under its lock while it is written, in list order.
    ReadLock<Sheet> sheet(sheets[i]);
    ref_sheet(*sheet, out);
  }
  out += "]}";
  return out;
}

// Where two texts part, with some context, instead of megabytes of both.
std::string first_difference(std::string_view got, std::string_view want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // Shows up to 40 bytes before the difference and 100 from there; substr stops at each text's
  // end.
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "texts part at byte " + std::to_string(at) + " (sizes " +
         std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ")\n  writer:    " + std::string(got.substr(from, 100)) +
         "\n  reference: " + std::string(want.substr(from, 100));
}

TEST(JsonReference, SmallBookReadsAsWritten) {
  // The reference writer itself, on a book one can read.
  SheetList sheets;
  SheetRef sheet = book_add_sheet(sheets, "S\"1", "visible");
  {
    WriteLock<Sheet> w(sheet);
    w->cells.map.emplace(Coordinate{2, 1},
                         Shared<Cell>::make(Cell({2, 1}, 2.5, "n")));
    w->cells.map.emplace(Coordinate{1, 3},
                         Shared<Cell>::make(Cell({1, 3}, "a\tb", "s")));
    w->merge_cells.push_back({1, 2, 3, 4});
  }
  // Cells come by key, so (1,3) comes before (2,1) even though they were inserted the other way
  // round. The tab is escaped, and 2.5 is written plain.
  const std::string want =
      R"({"sheets":[{"name":"S\"1","sheet_state":"visible",)"
      R"("merge_cells":[[1,2,3,4]],"cells":[)"
      R"({"row":1,"column":3,"value":"a\tb","data_type":"s"},)"
      R"({"row":2,"column":1,"value":2.5,"data_type":"n"}],)" +
      std::string(kEmptyTail) + "]}";
  // Checks the reference on its own first, then the writer against the same text.
  EXPECT_EQ(reference_json(sheets), want);
  Result<JsonString> r = json_text(sheets);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, want);
}

// Memory handed out exactly as asked, followed by guard bytes the writer
// must never touch; grown by copying into a fresh block each time. Refuses
// to grow (std::bad_alloc) from its refuse_at-th call on.
class GuardedSink final : public JsonSink {
 public:
  explicit GuardedSink(int refuse_at = -1) : refuse_at_(refuse_at) {}

  char* resize(std::size_t used, std::size_t capacity) override {
    // Throws on exactly the refuse_at-th call, counting from 0; the default of -1 never matches.
    if (calls_++ == refuse_at_) throw std::bad_alloc();
    // Before each growth, the guard after the current block must be untouched.
    EXPECT_TRUE(guard_intact());
    // The fresh block is filled with guard bytes, so any byte the writer wrote beyond capacity
    // would show.
    std::vector<char> next(capacity + kGuard, kGuardByte);
    // Copies what the writer has used, but never more than the old block held.
    std::copy_n(block_.begin(), std::min(used, capacity_), next.begin());
    block_ = std::move(next);
    capacity_ = capacity;
    return block_.data();
  }

  bool guard_intact() const {
    return std::all_of(block_.begin() + static_cast<std::ptrdiff_t>(capacity_),
                       block_.end(), [](char c) { return c == kGuardByte; });
  }
  std::string_view text(std::size_t size) const {
    // Clamped to the capacity, so a wrong size cannot read into the guard.
    return std::string_view(block_.data(), std::min(size, capacity_));
  }

 private:
  static constexpr std::size_t kGuard = 64;
  static constexpr char kGuardByte = '\xA5';
  std::vector<char> block_;
  std::size_t capacity_ = 0;
  int calls_ = 0;
  int refuse_at_;
};

// What a sink's caller learns besides the text, counted the plain way.
void expect_tally(const JsonWritten& written, std::string_view text) {
  // Continuation bytes are 0x80 to 0xBF. A lead byte is 0xC0 or above, and the widest is the
  // largest one seen.
  std::size_t continuations = 0;
  unsigned widest_lead = 0;
  bool ascii = true;
  for (const unsigned char c : text) {
    ascii = ascii && c < 0x80;
    if (c >= 0xC0) widest_lead = std::max(widest_lead, unsigned{c});
    if (c >= 0x80 && c < 0xC0) ++continuations;
  }
  EXPECT_EQ(written.ascii, ascii);
  EXPECT_EQ(written.continuations, continuations);
  EXPECT_EQ(written.widest_lead, widest_lead);
}

// A family of random books: the seed of the first, how many books to make, and the cell limit per
// sheet.
struct RandomCase {
  const char* name;
  std::uint64_t first_seed;
  int books;
  std::size_t max_cells;
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class JsonRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(JsonRandomTest, SameTextAsReference) {
  const RandomCase& c = GetParam();
  for (int i = 0; i < c.books; ++i) {
    // Seeds run consecutively from first_seed, and the seed is printed with any failure so the
    // book can be rebuilt.
    const std::uint64_t seed = c.first_seed + static_cast<std::uint64_t>(i);
    RandomBooks random(seed);
    SheetList sheets = random.book(c.max_cells);
    Result<JsonString> r = json_text(sheets);
    ASSERT_TRUE(r.ok());
    const std::string want = reference_json(sheets);
    ASSERT_TRUE(r->text == want)
        << "book " << seed << ": " << first_difference(r->text, want);

    // The same book is written again through book_to_json into the guarded sink, and its size,
    // bytes, guard and tally must all agree with the reference.
    GuardedSink sink;
    Result<JsonWritten> written = book_to_json(sheets, sink);
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(sink.guard_intact()) << "book " << seed;
    ASSERT_EQ(written->size, want.size()) << "book " << seed;
    ASSERT_TRUE(sink.text(written->size) == want)
        << "book " << seed << ": "
        << first_difference(sink.text(written->size), want);
    expect_tally(*written, want);
  }
}

// A sink that cannot grow ends the export in the writer's own error, with
// every lock released, at whichever step it refuses.
TEST(JsonSinkTest, RefusedMemoryIsTheWritersError) {
  // A fixed seed and up to 20000 cells make a text long enough to need several growths.
  RandomBooks random(77);
  SheetList sheets;
  random.fill_sheet(sheets, 20000, nullptr);
  // Refuses at the first, second, sixth or tenth growth.
  for (int refuse_at : {0, 1, 5, 9}) {
    GuardedSink sink(refuse_at);
    Result<JsonWritten> written = book_to_json(sheets, sink);
    ASSERT_FALSE(written.ok()) << refuse_at;
    EXPECT_EQ(written.error().message, "Failed to convert in JSON: out of memory");
    EXPECT_TRUE(sink.guard_intact());
    // After the failure, every cell's lock must be free.
    ReadLock<Sheet> sheet(sheets[0]);
    for (const auto& entry : sheet->cells.map) {
      ASSERT_TRUE(lock_is_free(entry.second));
    }
  }
}

// Many small books, fewer medium ones and four large ones, drawn from seed ranges that do not
// overlap.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonRandomTest,
    ::testing::Values(RandomCase{"small_books", 1, 400, 40},
                      RandomCase{"medium_books", 1000, 60, 2000},
                      RandomCase{"large_books", 5000, 4, 60000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace workbook
