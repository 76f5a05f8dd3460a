#include "workbook/search/search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "workbook/json/json.h"
#include "workbook/structs/records.h"
#include "workbook/structs/sheet_edit.h"
#include "workbook/system/pool.h"
#include "workbook/utils.h"

#include "support.h"

namespace workbook {
namespace {

CellRef cell(std::uint32_t row, std::uint16_t col, CellValue v) {
  return Shared<Cell>::make(Coordinate{row, col}, std::move(v), "s");
}
CellRef text_cell(std::uint32_t row, std::uint16_t col, std::string text) {
  return cell(row, col, CellValue(std::move(text)));
}

// Positions of the hits in the caller's list.
std::vector<std::size_t> positions(const std::vector<CellRef>& list,
                                   const std::vector<const CellRef*>& hits) {
  std::vector<std::size_t> out;
  for (const CellRef* h : hits) out.push_back(static_cast<std::size_t>(h - list.data()));
  return out;
}
std::ptrdiff_t position(const std::vector<CellRef>& list, const CellRef* hit) {
  return hit ? hit - list.data() : -1;
}

// The cells a result names, for comparing results that hold handles of
// their own with results that point at a list's handles.
std::vector<const Shared<Cell>*> raw(const std::vector<CellRef>& cells) {
  std::vector<const Shared<Cell>*> out;
  for (const CellRef& c : cells) out.push_back(c.get());
  return out;
}
std::vector<const Shared<Cell>*> raw(const std::vector<const CellRef*>& cells) {
  std::vector<const Shared<Cell>*> out;
  for (const CellRef* c : cells) out.push_back(c->get());
  return out;
}

// The holder a hit names (nullptr: no hit), for the sheet searches' own
// handles and the list searches' pointers alike.
const Shared<Cell>* raw(const CellRef& cell) { return cell.get(); }
const Shared<Cell>* raw(const CellRef* cell) {
  return cell == nullptr ? nullptr : cell->get();
}

// A small list used by the tables: (row, col, text).
class SmallList : public ::testing::Test {
 protected:
  SmallList() {
    list = {text_cell(1, 1, "alpha"),     text_cell(1, 2, " ABC "),
            text_cell(2, 1, "abc"),       cell(2, 2, CellValue{}),
            text_cell(3, 1, "\t \u3000"), text_cell(0, 3, "zero row"),
            text_cell(4, 0, "zero col"),  text_cell(5, 5, "x\u00a0abc")};
    ptrs = cell_list(list);
  }
  std::vector<CellRef> list;
  std::vector<const CellRef*> ptrs;
};

TEST_F(SmallList, TextEqualityTrimsWhiteSpaceOnly) {
  EXPECT_EQ(position(list, find_cell_by_str("ABC", ptrs)), 1);
  EXPECT_EQ(positions(list, find_cells_by_str("abc", ptrs)),
            (std::vector<std::size_t>{2}));  // case matters
  EXPECT_EQ(positions(list, find_cells_by_str(" \u2003abc\n", ptrs)),
            (std::vector<std::size_t>{2}));
  // Empty and blank search texts find empty and blank value texts.
  EXPECT_EQ(positions(list, find_cells_by_str("", ptrs)),
            (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(position(list, find_cell_by_str("  ", ptrs)), 3);
  // U+200B is not White_Space.
  EXPECT_EQ(find_cell_by_str("\u200babc", ptrs), nullptr);
  EXPECT_EQ(find_cell_by_str("nothing", ptrs), nullptr);
}

TEST_F(SmallList, PatternsAreCaseInsensitiveAndUntrimmed) {
  auto all = find_cells_by_regex("abc", ptrs);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(positions(list, *all), (std::vector<std::size_t>{1, 2, 7}));
  auto anchored = find_cells_by_regex("^abc$", ptrs);
  ASSERT_TRUE(anchored.ok());
  EXPECT_EQ(positions(list, *anchored), (std::vector<std::size_t>{2}));
  auto first = find_cell_by_regex("ABC", ptrs);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(position(list, *first), 1);
  // The empty pattern matches every text, the empty one included.
  auto every = find_cells_by_regex("", ptrs);
  ASSERT_TRUE(every.ok());
  EXPECT_EQ(every->size(), list.size());
  // The inline flag works on non-ASCII letters as well.
  std::vector<CellRef> greek = {text_cell(1, 1, "ΣΙΣΥΦΟΣ")};
  auto g = find_cell_by_regex("σισυφος", cell_list(greek));
  ASSERT_TRUE(g.ok());
  EXPECT_NE(*g, nullptr);
}

TEST(SearchErrors, BadPatternFailsBeforeReadingAnyCell) {
  std::vector<const CellRef*> empty;
  auto a = find_cells_by_regex("(abc", empty);
  ASSERT_FALSE(a.ok());
  // The position counts in the pattern with its four-character prefix.
  EXPECT_EQ(a.error().message, "missing closing parenthesis at position 8");
  EXPECT_FALSE(find_cell_by_regex("[", empty).ok());
  EXPECT_FALSE(find_cells_for_cols_by_regex("(", 5, empty).ok());
  EXPECT_FALSE(find_cells_for_rows_by_regex("(", 5, empty).ok());
  EXPECT_TRUE(a.error().causes.empty());
}

TEST_F(SmallList, CoordinateSearches) {
  EXPECT_EQ(position(list, find_cell_by_coords(2, 1, ptrs)), 2);
  EXPECT_EQ(position(list, find_cell_by_coords(0, 3, ptrs)), 5);
  EXPECT_EQ(find_cell_by_coords(2, 3, ptrs), nullptr);
  EXPECT_EQ(positions(list, find_cells_range_cols(1, 2, ptrs)),
            (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(positions(list, find_cells_range_cols(3, 3, ptrs)),
            (std::vector<std::size_t>{5}));
  EXPECT_TRUE(find_cells_range_cols(3, 2, ptrs).empty());
  EXPECT_EQ(positions(list, find_cells_range_rows(2, 3, ptrs)),
            (std::vector<std::size_t>{2, 3, 4}));
  EXPECT_EQ(positions(list, find_cells_range_rows(0, 0, ptrs)),
            (std::vector<std::size_t>{5}));
  EXPECT_TRUE(find_cells_range_rows(4, 3, ptrs).empty());
  EXPECT_EQ(positions(list, find_cells_range_rows(0, UINT32_MAX, ptrs)).size(),
            list.size());
}

TEST_F(SmallList, LimitedPatternSearchesHaveNoLowerBound) {
  auto rows = find_cells_for_cols_by_regex("o", 0, ptrs);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(positions(list, *rows), (std::vector<std::size_t>{5}));
  auto cols = find_cells_for_rows_by_regex("o", 0, ptrs);
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ(positions(list, *cols), (std::vector<std::size_t>{6}));
  auto upto2 = find_cells_for_cols_by_regex("a", 2, ptrs);
  ASSERT_TRUE(upto2.ok());
  EXPECT_EQ(positions(list, *upto2), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ValueSearches, TextsComeInListOrderOncePerCell) {
  std::vector<CellRef> list = {text_cell(2, 4, "r2"), text_cell(9, 4, "r9"),
                               text_cell(5, 4, "r5"), text_cell(5, 3, "c3"),
                               text_cell(5, 7, "c7")};
  auto ptrs = cell_list(list);
  std::vector<std::uint32_t> rows = {5, 2, 5};
  EXPECT_EQ(find_values_by_col_rows(4, rows, ptrs),
            (std::vector<std::string>{"r2", "r5"}));
  EXPECT_TRUE(find_values_by_col_rows(4, {}, ptrs).empty());
  std::vector<std::uint16_t> cols = {7, 4, 3, 7};
  EXPECT_EQ(find_values_by_row_cols(5, cols, ptrs),
            (std::vector<std::string>{"r5", "c3", "c7"}));
  EXPECT_TRUE(find_values_by_row_cols(6, cols, ptrs).empty());
}

TEST(AllSearches, DuplicateHandleCountsAtEachPosition) {
  CellRef c = text_cell(1, 1, "dup");
  CellRef other = text_cell(1, 2, "other");
  std::vector<const CellRef*> ptrs = {&c, &other, &c};
  EXPECT_EQ(find_cells_by_str("dup", ptrs),
            (std::vector<const CellRef*>{&c, &c}));
  auto re = find_cells_by_regex("d", ptrs);
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(re->size(), 2u);
  EXPECT_EQ(find_cells_range_rows(1, 1, ptrs).size(), 3u);
}

// Every 97th cell from position 5000 on qualifies; the first search must
// always return position 5044, whatever the pool size and the run.
class FirstMatch : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    pool::set_pool_size_for_testing(GetParam());
    for (std::uint32_t i = 0; i < 20000; ++i) {
      bool hit = i >= 5000 && i % 97 == 0;
      list.push_back(text_cell(i % 50, static_cast<std::uint16_t>(i % 7),
                               hit ? "needle " + std::to_string(i)
                                   : "hay " + std::to_string(i)));
    }
    ptrs = cell_list(list);
  }
  void TearDown() override { pool::set_pool_size_for_testing(0); }
  std::vector<CellRef> list;
  std::vector<const CellRef*> ptrs;
};

TEST_P(FirstMatch, IsTheEarliestInListOrder) {
  ASSERT_EQ(pool::size(), GetParam());
  for (int run = 0; run < 10; ++run) {
    auto re = find_cell_by_regex("^NEEDLE", ptrs);
    ASSERT_TRUE(re.ok());
    EXPECT_EQ(position(list, *re), 5044);
    EXPECT_EQ(position(list, find_cell_by_str("needle 5141", ptrs)), 5141);
    // Many cells share coordinate (44, 4); the earliest is position 144.
    EXPECT_EQ(position(list, find_cell_by_coords(44, 4, ptrs)), 144);
  }
  auto all = find_cells_by_regex("needle", ptrs);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 155u);
  EXPECT_EQ(position(list, all->front()), 5044);
  EXPECT_EQ(position(list, all->back()), 19982);
  for (std::size_t k = 1; k < all->size(); ++k) {
    EXPECT_LT((*all)[k - 1], (*all)[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, FirstMatch, ::testing::Values(1, 2, 8));

TEST(MatchLimit, RunawayCellDoesNotQualifyOthersStillDo) {
  // On the middle text "(a+)+$" backtracks past the step limit before the
  // engine ever reaches the "c" that the second branch would match, so that
  // cell counts as no match; the others match at once.
  std::vector<CellRef> list = {text_cell(1, 1, "aaaa"),
                               text_cell(2, 1, std::string(40, 'a') + "!c"),
                               text_cell(3, 1, "xc")};
  auto hits = find_cells_by_regex("(a+)+$|c", cell_list(list));
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(positions(list, *hits), (std::vector<std::size_t>{0, 2}));
  std::vector<CellRef> tail = {list[1], list[2]};
  auto first = find_cell_by_regex("(a+)+$|c", cell_list(tail));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(position(tail, *first), 1);
  // The same text without the runaway branch matches.
  auto plain = find_cell_by_regex("c", cell_list(tail));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(position(tail, *plain), 0);
}

TEST(LetterSearch, NoRowOrNoColumnFailsEvenOnEmptyList) {
  std::vector<const CellRef*> empty;
  EXPECT_FALSE(find_cell_by_letter("B", empty).ok());
  EXPECT_FALSE(find_cell_by_letter("", empty).ok());
  std::vector<CellRef> list = {text_cell(3, 2, "b3")};
  EXPECT_FALSE(find_cell_by_letter("12", cell_list(list)).ok());
}

// Needs the cell-reference parser (letters.cc).
TEST(LetterSearch, FindsTheNamedCellInAnyCase) {
  std::vector<CellRef> list = {text_cell(3, 1, "a3"), text_cell(3, 2, "b3"),
                               text_cell(3, 28, "ab3")};
  auto ptrs = cell_list(list);
  for (const char* ref : {"B3", "b3", "$B$3"}) {
    auto r = find_cell_by_letter(ref, ptrs);
    ASSERT_TRUE(r.ok()) << ref;
    EXPECT_EQ(position(list, *r), 1) << ref;
  }
  auto ab = find_cell_by_letter("ab3", ptrs);
  ASSERT_TRUE(ab.ok());
  EXPECT_EQ(position(list, *ab), 2);
  auto none = find_cell_by_letter("C3", ptrs);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
}

// A long text (more than a Text holds in itself) is judged by its ends
// first: only white space at an end can make it equal a shorter search text.
TEST(TextEquality, TrimsLongTexts) {
  std::vector<CellRef> list = {
      text_cell(1, 1, "a text of sixteen+"),       // 0: plain ends
      text_cell(1, 2, "short\t\t\t\t\t\t\t\t\t\t\t"),  // 1: at the end
      text_cell(1, 3, "\u3000\u3000\u3000\u3000short"),  // 2: at the start
      text_cell(1, 4, "\u2003short \u0085\u0085\u0085\u0085"),   // 3
      text_cell(1, 5, "short\u200b\u200b\u200b\u200b"),  // 4: not white
      text_cell(1, 6, " a text of sixteen+ ")};     // 5
  auto ptrs = cell_list(list);
  EXPECT_EQ(positions(list, find_cells_by_str("short", ptrs)),
            (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(positions(list, find_cells_by_str("a text of sixteen+", ptrs)),
            (std::vector<std::size_t>{0, 5}));
  EXPECT_EQ(find_cell_by_str("a text of", ptrs), nullptr);
  EXPECT_EQ(find_cell_by_str("short\u200b", ptrs), nullptr);
}

// Needs the value texts of numbers and booleans (value.cc).
TEST(TextEquality, ComparesValueTextsOfEveryKind) {
  std::vector<CellRef> list = {cell(1, 1, CellValue(true)),
                               cell(1, 2, CellValue(std::int32_t{42})),
                               text_cell(1, 3, "\u00a042")};
  auto ptrs = cell_list(list);
  EXPECT_EQ(positions(list, find_cells_by_str(" 42\t ", ptrs)),
            (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(find_cell_by_str("TRUE", ptrs), nullptr);
  EXPECT_EQ(position(list, find_cell_by_str("true", ptrs)), 0);
}

TEST(SheetWrappers, SearchTheCellsInMapOrder) {
  Sheet sheet;
  CellHashMap map;
  for (std::uint32_t r = 1; r <= 30; ++r) {
    map.emplace(Coordinate{r, 1}, text_cell(r, 1, r % 10 == 3 ? "same" : "x"));
  }
  sheet.cells = new_cell_map(std::move(map));
  std::vector<const CellRef*> order = map_order_cells(sheet.cells);
  std::vector<const CellRef*> want;
  for (const CellRef* c : order) {
    if (ReadLock<Cell>(*c)->coordinate.row % 10 == 3) want.push_back(c);
  }
  EXPECT_EQ(raw(sheet_find_cells_by_str(sheet, "same")), raw(want));
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, " same ")), raw(want.front()));
  auto re = sheet_find_cells_by_regex(sheet, "SAME");
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(raw(*re), raw(want));
  auto first = sheet_find_cell_by_regex(sheet, "^s");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(raw(*first), raw(want.front()));
  auto limited = sheet_find_cells_for_cols_by_regex(sheet, "same", 20);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->size(), 2u);
  auto by_col = sheet_find_cells_for_rows_by_regex(sheet, "same", 0);
  ASSERT_TRUE(by_col.ok());
  EXPECT_TRUE(by_col->empty());
  EXPECT_FALSE(sheet_find_cells_by_regex(sheet, "(").ok());
  EXPECT_FALSE(sheet_find_cell_by_letter(sheet, "A").ok());
}

// Sheets larger than one piece are searched in ranges of the map's slots;
// the results must be those of the map-order list, on any pool size.
class LargeSheet : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    pool::set_pool_size_for_testing(GetParam());
    CellHashMap map;
    for (std::uint32_t r = 1; r <= 5000; ++r) {
      for (std::uint16_t c = 1; c <= 4; ++c) {
        // Hits in every piece, and a last-row marker for the late first hit.
        std::string text = r % 97 == 0 ? "hit " + std::to_string(r) : "x";
        if (r == 5000 && c == 4) text = "last";
        map.emplace(Coordinate{r, c}, text_cell(r, c, std::move(text)));
      }
    }
    sheet.cells = new_cell_map(std::move(map));
    order = map_order_cells(sheet.cells);
  }
  void TearDown() override { pool::set_pool_size_for_testing(0); }

  Sheet sheet;
  std::vector<const CellRef*> order;
};

TEST_P(LargeSheet, StreamedSearchesMatchTheMapOrderList) {
  ASSERT_GT(order.size(), 4096u);
  auto all = sheet_find_cells_by_regex(sheet, "^HIT");
  auto want = find_cells_by_regex("^HIT", order);
  ASSERT_TRUE(all.ok() && want.ok());
  EXPECT_EQ(raw(*all), raw(*want));
  EXPECT_EQ(all->size(), 4u * (5000 / 97));

  auto first = sheet_find_cell_by_regex(sheet, "hit");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(raw(*first), raw(want->front()));
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, "last")),
            raw(find_cell_by_str("last", order)));
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, "absent")), nullptr);
  EXPECT_EQ(raw(sheet_find_cells_by_str(sheet, "x")),
            raw(find_cells_by_str("x", order)));
  auto letter = sheet_find_cell_by_letter(sheet, "d5000");
  ASSERT_TRUE(letter.ok());
  ASSERT_TRUE(*letter);
  EXPECT_EQ(ReadLock<Cell>(*letter)->coordinate, (Coordinate{5000, 4}));
  auto limited = sheet_find_cells_for_cols_by_regex(sheet, "hit", 2000);
  auto limited_want = find_cells_for_cols_by_regex("hit", 2000, order);
  ASSERT_TRUE(limited.ok() && limited_want.ok());
  EXPECT_EQ(raw(*limited), raw(*limited_want));
  // Unchanged, the sheet is searched through its text column from here on,
  // built from the same slots.
  for (int again = 0; again < 2; ++again) {
    auto column = sheet_find_cells_by_regex(sheet, "^HIT");
    ASSERT_TRUE(column.ok());
    EXPECT_EQ(raw(*column), raw(*want));
  }
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, LargeSheet, ::testing::Values(1, 2, 8));

// The searches pass over value kinds that a pattern (or search text) cannot
// match without making their text. Every pattern and text here must give
// what matching each cell's full value text gives, for every kind.
class KindSkips : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    pool::set_pool_size_for_testing(GetParam());
    auto dt = [](std::int32_t year, std::uint32_t ns) {
      DateTime d;
      d.year = year;
      d.month = 2;
      d.day = 28;
      d.hour = 23;
      d.minute = 59;
      d.second = 59;
      d.nanosecond = ns;
      return CellValue(d);
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<CellValue> values = {
        CellValue{},
        CellValue(std::string()),
        CellValue(std::string("k")),
        CellValue(std::string("K")),
        CellValue(std::string("\u212a")),  // KELVIN SIGN, caseless k
        CellValue(std::string("\u017f")),  // LONG S, caseless s
        CellValue(std::string("  x ")),
        CellValue(std::string("true ")),
        CellValue(std::string("42")),
        CellValue(std::numeric_limits<double>::quiet_NaN()),
        CellValue(inf),
        CellValue(-inf),
        CellValue(1.5),
        CellValue(-0.0),
        CellValue(1e21),
        CellValue(5e-324),
        CellValue(-0.125),
        CellValue(std::int32_t{-2147483647 - 1}),
        CellValue(std::int32_t{0}),
        CellValue(std::int32_t{42}),
        CellValue(true),
        CellValue(false),
        dt(2024, 0),
        dt(2024, 500000000),
        dt(-44, 123456789),
        dt(10000, 0),
        dt(2023, 1500000000),
    };
    for (std::size_t k = 0; k < values.size(); ++k) {
      list.push_back(cell(static_cast<std::uint32_t>(k + 1), 1, values[k]));
      texts.push_back(value_to_text(values[k]));
    }
    ptrs = cell_list(list);
  }
  void TearDown() override { pool::set_pool_size_for_testing(0); }

  std::vector<CellRef> list;
  std::vector<std::string> texts;
  std::vector<const CellRef*> ptrs;
};

TEST_P(KindSkips, PatternsMatchAsTheFullValueTextDoes) {
  const char* patterns[] = {
      "k", "K", "(?-i)K", "x", "X", "s", "S", "\u017f", "\\x{212A}", "\u00e9",
      "n", "N", "nan", "INF", "e", "E", "t", "T", "r", "u", "l", "a", "f",
      ":", " ", "\\+", "\\.", "-", "0", "9", "5", "a(*ACCEPT)z", "k(*ACCEPT)q",
      "(?=k)", "k\\K", "(?<=q)x", "^k", "k$", "[kK]", "(?:k|x)", "q|1",
      "tru", "fals", "z*", "", "\\d", "a(?=z)", "(*COMMIT)k", "x*k", "kx?",
      "e$", "^-", "00", "1e", "\\d:\\d"};
  for (const char* p : patterns) {
    SCOPED_TRACE(p);
    Result<Regex> re = compile_cell_pattern(p);
    ASSERT_TRUE(re.ok());
    std::vector<std::size_t> want;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (re->search(texts[k])) want.push_back(k);
    }
    auto all = find_cells_by_regex(p, ptrs);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(positions(list, *all), want);
    auto first = find_cell_by_regex(p, ptrs);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(position(list, *first),
              want.empty() ? -1 : static_cast<std::ptrdiff_t>(want.front()));
  }
}

TEST_P(KindSkips, SearchTextsEqualAsTheFullValueTextDoes) {
  const char* values[] = {"",
                          "   ",
                          "k",
                          "x",
                          "true",
                          "TRUE",
                          "false",
                          "NaN",
                          "nan",
                          "inf",
                          "-inf",
                          "1.5",
                          "-0",
                          "0",
                          " 42\t",
                          "1000000000000000000000",
                          "-2147483648",
                          "2024-02-28 23:59:59",
                          "2024-02-28 23:59:59.500",
                          "-0044-02-28 23:59:59.123456789",
                          "+10000-02-28 23:59:59",
                          "2023-02-28 23:59:60.500",
                          "\u00a0true"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    std::vector<std::size_t> want;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (trim_white_space(texts[k]) == trim_white_space(v)) want.push_back(k);
    }
    EXPECT_EQ(positions(list, find_cells_by_str(v, ptrs)), want);
    EXPECT_EQ(position(list, find_cell_by_str(v, ptrs)),
              want.empty() ? -1 : static_cast<std::ptrdiff_t>(want.front()));
  }
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, KindSkips, ::testing::Values(1, 2, 8));

// The sheet searches read the map's slots and reuse a text column while the
// map is unchanged; every change to the map must show in the next search,
// and the results must stay those of the map-order list.
class SheetSlots : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { pool::set_pool_size_for_testing(GetParam()); }
  void TearDown() override { pool::set_pool_size_for_testing(0); }

  // Every all and first search over the sheet against the same search over
  // a fresh map-order list.
  static void expect_as_map_order(const Sheet& sheet) {
    const std::vector<const CellRef*> order = map_order_cells(sheet.cells);
    for (const char* p : {"^hit", "7", "", "absent"}) {
      SCOPED_TRACE(p);
      EXPECT_EQ(raw(*sheet_find_cells_by_regex(sheet, p)),
                raw(*find_cells_by_regex(p, order)));
      EXPECT_EQ(raw(*sheet_find_cell_by_regex(sheet, p)),
                raw(*find_cell_by_regex(p, order)));
      EXPECT_EQ(raw(*sheet_find_cells_for_cols_by_regex(sheet, p, 50)),
                raw(*find_cells_for_cols_by_regex(p, 50, order)));
      EXPECT_EQ(raw(*sheet_find_cells_for_rows_by_regex(sheet, p, 2)),
                raw(*find_cells_for_rows_by_regex(p, 2, order)));
    }
    for (const char* v : {"hit", "x 7", "new", "absent"}) {
      EXPECT_EQ(raw(sheet_find_cells_by_str(sheet, v)),
                raw(find_cells_by_str(v, order)));
      EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, v)),
                raw(find_cell_by_str(v, order)));
    }
    EXPECT_EQ(raw(*sheet_find_cell_by_letter(sheet, "B7")),
              raw(find_cell_by_coords(7, 2, order)));
  }
};

TEST_P(SheetSlots, FollowsEveryChangeOfTheMap) {
  auto shared = Shared<Sheet>::make();
  WriteLock<Sheet> w(shared);
  Sheet& sheet = *w;
  for (std::uint32_t r = 1; r <= 300; ++r) {
    for (std::uint16_t c = 1; c <= 3; ++c) {
      sheet_cell(sheet, r, c, r % 9 == 0 ? "hit" : "x " + std::to_string(r));
    }
  }
  expect_as_map_order(sheet);
  EXPECT_EQ(sheet_find_cells_by_str(sheet, "new").size(), 0u);

  // A new key, then a value change on an existing key (no map change).
  sheet_cell(sheet, 301, 1, "new");
  expect_as_map_order(sheet);
  EXPECT_EQ(sheet_find_cells_by_str(sheet, "new").size(), 1u);
  sheet_cell(sheet, 301, 1, "hit");
  expect_as_map_order(sheet);
  EXPECT_EQ(sheet_find_cells_by_str(sheet, "new").size(), 0u);

  // Many new keys: the map grows and rehashes.
  for (std::uint32_t r = 400; r < 1400; ++r) sheet_cell(sheet, r, 2, "new");
  expect_as_map_order(sheet);
  EXPECT_EQ(sheet_find_cells_by_str(sheet, "new").size(), 1000u);

  // Deleting rows and columns rebuilds the map with a new order, also when
  // nothing is removed, and moves cells.
  sheet_delete_rows(sheet, 5, 10);
  expect_as_map_order(sheet);
  sheet_delete_rows(sheet, 100000, 1);
  expect_as_map_order(sheet);
  sheet_delete_cols(sheet, 1, 1);  // column 2, with the new cells, moves to 1
  expect_as_map_order(sheet);
  EXPECT_EQ(sheet_find_cells_by_str(sheet, "new").size(), 1000u);
  sheet_delete_cols(sheet, 1, 1);
  expect_as_map_order(sheet);
  EXPECT_EQ(sheet_find_cells_by_str(sheet, "new").size(), 0u);
  sheet_delete_rows(sheet, 1, 2000);
  expect_as_map_order(sheet);
  EXPECT_EQ(raw(sheet_find_cell_by_regex(sheet, "").value()), nullptr);
}

TEST_P(SheetSlots, CopiesSearchTheirOwnMap) {
  Sheet source;
  for (std::uint32_t r = 1; r <= 500; ++r) {
    sheet_cell(source, r, 2, r % 7 == 0 ? "hit" : "x " + std::to_string(r));
  }
  expect_as_map_order(source);
  Sheet copy = clone_sheet(source);
  expect_as_map_order(copy);
  // The copy's search finds one of the copy's cells.
  const std::vector<const CellRef*> order = map_order_cells(copy.cells);
  const std::vector<const Shared<Cell>*> holders = raw(order);
  const Shared<Cell>* mine = raw(*sheet_find_cell_by_regex(copy, "hit"));
  EXPECT_NE(std::find(holders.begin(), holders.end(), mine), holders.end());
  // The searches hold handles of their own on the shared cells.
  const std::uint32_t before =
      raw(*sheet_find_cell_by_regex(source, "hit"))->use_count() - 1;
  {
    auto owned = *sheet_find_cells_by_regex(copy, "hit");
    ASSERT_FALSE(owned.empty());
    EXPECT_EQ(owned.front()->use_count(), before + 1);
  }
  sheet_delete_rows(copy, 1, 3);
  expect_as_map_order(copy);
  expect_as_map_order(source);
  Sheet moved = std::move(copy);
  expect_as_map_order(moved);
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, SheetSlots, ::testing::Values(1, 2, 8));

// A copied sheet holds the source's cells in the source's slots: every
// search over it answers as the same search over the source (the same
// first hit, the same lists in the same order), and its JSON lists the row
// and column records in the same order, whatever history filled the
// source, until one of them changes.
TEST_P(SheetSlots, CopyAnswersAsItsSource) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()) * 31 + 5);
  auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    SheetList sheets;
    SheetRef source = book_add_sheet(sheets, "s", "visible");
    {
      WriteLock<Sheet> w(source);
      const std::uint32_t cells = below(4) == 0 ? below(40) : below(20000);
      for (std::uint32_t i = 0; i < cells; ++i) {
        const std::uint32_t row = 1 + below(round % 2 ? 300 : 5000);
        const auto col = static_cast<std::uint16_t>(1 + below(60));
        sheet_cell(*w, row, col,
                   below(13) == 0 ? "hit " + std::to_string(i % 7)
                                  : "x " + std::to_string(i));
        if (below(3000) == 0) sheet_delete_rows(*w, 1 + below(40), below(4));
      }
      for (std::uint32_t i = below(300); i > 0; --i) {
        sheet_row_record(*w, 1 + below(5000)).height = i;
        sheet_column_record(*w, static_cast<std::uint16_t>(1 + below(900)))
            .hidden = true;
      }
    }
    SheetRef copy = book_copy_sheet(sheets, source);
    ReadLock<Sheet> a(source);
    ReadLock<Sheet> b(copy);
    for (const char* p : {"^hit", "hit 3$", "7", "", "absent"}) {
      SCOPED_TRACE(p);
      EXPECT_EQ(raw(*sheet_find_cells_by_regex(*b, p)),
                raw(*sheet_find_cells_by_regex(*a, p)));
      EXPECT_EQ(raw(*sheet_find_cell_by_regex(*b, p)),
                raw(*sheet_find_cell_by_regex(*a, p)));
      EXPECT_EQ(raw(*sheet_find_cells_for_cols_by_regex(*b, p, 2000)),
                raw(*sheet_find_cells_for_cols_by_regex(*a, p, 2000)));
      EXPECT_EQ(raw(*sheet_find_cells_for_rows_by_regex(*b, p, 30)),
                raw(*sheet_find_cells_for_rows_by_regex(*a, p, 30)));
    }
    for (const char* v : {"hit 2", " hit 5 ", "x 11", "absent"}) {
      SCOPED_TRACE(v);
      // Twice: the second search of an unchanged sheet builds its column.
      for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(raw(sheet_find_cells_by_str(*b, v)),
                  raw(sheet_find_cells_by_str(*a, v)));
        EXPECT_EQ(raw(sheet_find_cell_by_str(*b, v)),
                  raw(sheet_find_cell_by_str(*a, v)));
      }
    }
    EXPECT_EQ(raw(sheet_find_cells_range_rows(*b, 10, 400)),
              raw(sheet_find_cells_range_rows(*a, 10, 400)));
    EXPECT_EQ(raw(sheet_find_cells_range_cols(*b, 3, 9)),
              raw(sheet_find_cells_range_cols(*a, 3, 9)));
    const std::uint32_t rows[] = {1, 2, 3, 50, 77};
    EXPECT_EQ(sheet_find_values_by_col_rows(*b, 4, rows),
              sheet_find_values_by_col_rows(*a, 4, rows));
    const std::uint16_t cols[] = {1, 5, 9};
    EXPECT_EQ(sheet_find_values_by_row_cols(*b, 20, cols),
              sheet_find_values_by_row_cols(*a, 20, cols));
    // The JSON of each, the copy renamed as its source: records and all.
    Sheet renamed = clone_sheet(*b);
    renamed.name = a->name;
    SheetList one = share_sheets([&] {
      std::vector<Sheet> v;
      v.push_back(clone_sheet(*a));
      v.push_back(std::move(renamed));
      return v;
    }());
    Result<JsonString> json_a = json_text({one[0]});
    Result<JsonString> json_b = json_text({one[1]});
    ASSERT_TRUE(json_a.ok() && json_b.ok());
    EXPECT_EQ(json_a->text, json_b->text);
  }
}

// Readers search one sheet at the same time, sharing its search cache; a
// writer changes the map between rounds.
TEST(SheetSearchConcurrency, ReadersShareOneSheet) {
  pool::set_pool_size_for_testing(4);
  auto shared = Shared<Sheet>::make();
  for (int round = 0; round < 20; ++round) {
    {
      WriteLock<Sheet> w(shared);
      for (std::uint32_t r = 1; r <= 200; ++r) {
        sheet_cell(*w, static_cast<std::uint32_t>(round) * 200 + r, 1, "v");
      }
    }
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&] {
        ReadLock<Sheet> r(shared);
        if (sheet_find_cells_by_str(*r, "v").size() !=
            static_cast<std::size_t>(round + 1) * 200) {
          ++bad;
        }
      });
    }
    for (auto& th : readers) th.join();
    EXPECT_EQ(bad.load(), 0);
  }
  pool::set_pool_size_for_testing(0);
}

// Many readers search one sheet together right after each change of the
// map, on a pool of one thread: they make its search cache, note their
// searches and build, cache and drop its text column at once. The address
// sanitizer reports a column freed under a reader; each reader checks its
// results against the map. (The thread sanitizer sees the same cache on
// plain threads in TextColumnReadersThreads: the pool's library is not
// instrumented.)
TEST(SheetSearchReaders, ManyReadersRightAfterEachChange) {
  constexpr int kReaders = 8;
  constexpr int kRounds = 150;
  pool::set_pool_size_for_testing(1);
  auto shared = Shared<Sheet>::make();
  std::atomic<int> round{-1};
  std::atomic<int> done{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();
        {
          ReadLock<Sheet> sheet(shared);
          const std::size_t all = sheet->cells.map.size();
          for (int again = 0; again < 3; ++again) {
            if (sheet_find_cells_by_str(*sheet, "v").size() != all) ++bad;
            if (!sheet_find_cell_by_str(*sheet, "v")) ++bad;
          }
        }
        ++done;
      }
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    {
      WriteLock<Sheet> w(shared);
      // Mostly a new key (a larger map); now and then a rebuild with a
      // fresh seed (a row deletion).
      sheet_cell(*w, static_cast<std::uint32_t>(r) + 2, 1, "v");
      if (r % 7 == 3) sheet_delete_rows(*w, 1, 1);
    }
    round.store(r);
    while (done.load() < (r + 1) * kReaders) std::this_thread::yield();
  }
  for (auto& th : readers) th.join();
  pool::set_pool_size_for_testing(0);
  EXPECT_EQ(bad.load(), 0);
}

// Readers search one sheet under its read lock while writers change cell
// values under the cells' write locks. Every value ever written holds "v",
// so a complete pass must always find every cell.
TEST(SearchConcurrency, ReadersAndCellWritersTogether) {
  auto sheet = Shared<Sheet>::make();
  std::vector<CellRef> handles;
  {
    WriteLock<Sheet> w(sheet);
    CellHashMap map;
    for (std::uint32_t i = 0; i < 2000; ++i) {
      CellRef c = text_cell(i / 40 + 1, static_cast<std::uint16_t>(i % 40 + 1),
                            "v0");
      handles.push_back(c);
      map.emplace(Coordinate{i / 40 + 1, static_cast<std::uint16_t>(i % 40 + 1)},
                  std::move(c));
    }
    w->cells = new_cell_map(std::move(map));
  }
  const CellGroupRef group = ReadLock<Sheet>(sheet)->group;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::uint32_t n = 0;
      while (!stop.load()) {
        CellRef& c = handles[(n * 7919 + static_cast<std::uint32_t>(t)) %
                             handles.size()];
        ++n;
        std::string text(1, 'v');
        text += std::to_string(n);
        text.append(n % 64, 'z');
        WriteLock<Cell> w(c);
        group->count_write();
        w->value = std::move(text);
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        ReadLock<Sheet> r(sheet);
        auto all = sheet_find_cells_by_regex(*r, "^V\\d+");
        if (!all.ok() || all->size() != 2000) ++bad;
        if (sheet_find_cell_by_str(*r, "no such value")) ++bad;
        auto limited = sheet_find_cells_for_cols_by_regex(*r, "v", 10);
        if (!limited.ok() || limited->size() != 400) ++bad;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace workbook
