/*
 * Checks the sheet finder over a SheetList: lookup by exact name, lookup by regex, and the sheets
 * with or without any of a set of names. Results are pointers into the list, turned into positions
 * for comparison. The tests cover empty lists, byte-exact names with duplicates, regex errors and
 * a step limit. They also check that the first match stays the lowest position whatever pool size
 * the search is split over.
 */
#include "workbook/structs/finder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workbook/system/pool.h"

namespace workbook {
namespace {

// Only the name is set; every other sheet field keeps its default.
SheetList sheets_named(const std::vector<std::string>& names) {
  SheetList out;
  for (const std::string& n : names) {
    Sheet s;
    s.name = n;
    out.push_back(Shared<Sheet>::make(std::move(s)));
  }
  return out;
}

std::vector<std::ptrdiff_t> positions(const SheetList& list,
                                      const std::vector<const SheetRef*>& hits) {
  std::vector<std::ptrdiff_t> out;
  // Subtracting list.data() gives a position only because every hit points into this same list.
  for (const SheetRef* h : hits) out.push_back(h - list.data());
  return out;
}
std::ptrdiff_t position(const SheetList& list, const SheetRef* hit) {
  // -1 stands for no match, so a null result and a position compare in one EXPECT_EQ.
  return hit ? hit - list.data() : -1;
}

// Even with no sheet to test, a bad pattern is still compiled and reported.
TEST(FinderSearches, EmptyList) {
  SheetList none;
  std::vector<std::string> names = {"A"};
  EXPECT_EQ(finder_find_sheet_by_name(none, "A"), nullptr);
  auto re = finder_find_sheet_by_regex(none, "A");
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(*re, nullptr);
  EXPECT_TRUE(finder_get_sheets_with_names(none, names).empty());
  EXPECT_TRUE(finder_get_sheets_without_names(none, names).empty());
  auto bad = finder_find_sheet_by_regex(none, "(");
  ASSERT_FALSE(bad.ok());
  // No prefix: the position counts in the pattern as written.
  EXPECT_EQ(bad.error().message, "missing closing parenthesis at position 1");
}

TEST(FinderSearches, NamesCompareByteForByte) {
  // The names differ only by case or a leading space, and "Data" appears twice.
  SheetList list = sheets_named({"sheet1", " Sheet1", "Sheet1", "Data", "Data"});
  // Names compare as exact bytes: "sheet1" and " Sheet1" do not match "Sheet1", and the first
  // "Data", at position 3, wins over the second.
  EXPECT_EQ(position(list, finder_find_sheet_by_name(list, "Sheet1")), 2);
  EXPECT_EQ(position(list, finder_find_sheet_by_name(list, "Data")), 3);
  EXPECT_EQ(finder_find_sheet_by_name(list, "data"), nullptr);
  std::vector<std::string> data = {"Data"};
  EXPECT_EQ(positions(list, finder_get_sheets_with_names(list, data)),
            (std::vector<std::ptrdiff_t>{3, 4}));
  EXPECT_EQ(positions(list, finder_get_sheets_without_names(list, data)),
            (std::vector<std::ptrdiff_t>{0, 1, 2}));
  std::vector<std::string> none;
  EXPECT_TRUE(finder_get_sheets_with_names(list, none).empty());
  EXPECT_EQ(finder_get_sheets_without_names(list, none).size(), list.size());
  // Duplicates and order in the name list do not change the result: the names act as a set, and
  // hits stay in list order.
  std::vector<std::string> dup = {"Data", "Data", "sheet1"};
  std::vector<std::string> reordered = {"sheet1", "Data"};
  EXPECT_EQ(finder_get_sheets_with_names(list, dup),
            finder_get_sheets_with_names(list, reordered));
  EXPECT_EQ(finder_get_sheets_without_names(list, dup),
            finder_get_sheets_without_names(list, reordered));
}

struct RegexCase {
  const char* pattern;
  std::ptrdiff_t want;  // position in {"My Sheet1", "Sheet1", "other"}
};

class FinderRegex : public ::testing::TestWithParam<RegexCase> {};

// Patterns search anywhere in the name and are case-sensitive unless the pattern asks otherwise.
// "sheet" finds nothing while "(?i)sheet" finds position 0, and the empty pattern matches the
// first sheet.
TEST_P(FinderRegex, FirstMatchingNameAsWritten) {
  SheetList list = sheets_named({"My Sheet1", "Sheet1", "other"});
  auto r = finder_find_sheet_by_regex(list, GetParam().pattern);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(position(list, *r), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FinderRegex,
    ::testing::Values(RegexCase{"sheet", -1}, RegexCase{"(?i)sheet", 0},
                      RegexCase{"^Sheet", 1}, RegexCase{"S.*1", 0},
                      RegexCase{"^o", 2}, RegexCase{"", 0}));

TEST(FinderSearches, RunawayNameIsNoMatchOthersStillAre) {
  // "(a+)+$" backtracks past the step limit on the first name before the
  // engine reaches the "c" of the second branch: that sheet does not
  // qualify, and the search goes on to the next one.
  SheetList list = sheets_named({std::string(40, 'a') + "!c", "xc"});
  // The "c" branch would match the first name's last byte, yet the search moves on to position 1.
  auto r = finder_find_sheet_by_regex(list, "(a+)+$|c");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(position(list, *r), 1);
  // Without the runaway branch the first name matches, so only the step limit kept it out.
  auto plain = finder_find_sheet_by_regex(list, "c");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(position(list, *plain), 0);
}

TEST(FinderSearches, FirstOnEveryPoolSize) {
  std::vector<std::string> names;
  // From 1234 on, every multiple of 3 is "Target". The first is 1236, and 1236 to 4998 in steps of
  // 3 gives 1255 of them.
  for (int i = 0; i < 5000; ++i) {
    names.push_back(i >= 1234 && i % 3 == 0 ? "Target" : std::to_string(i));
  }
  SheetList list = sheets_named(names);
  // With 1, 2 and 8 workers the result must be the same: the first hit reported is the lowest
  // position, not whichever part finished first.
  for (std::size_t n : {1, 2, 8}) {
    pool::set_pool_size_for_testing(n);
    EXPECT_EQ(position(list, finder_find_sheet_by_name(list, "Target")), 1236);
    auto r = finder_find_sheet_by_regex(list, "^T");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(position(list, *r), 1236);
    std::vector<std::string> t = {"Target"};
    auto with = finder_get_sheets_with_names(list, t);
    ASSERT_EQ(with.size(), 1255u);
    EXPECT_EQ(position(list, with.front()), 1236);
    EXPECT_EQ(finder_get_sheets_without_names(list, t).size(), 5000u - 1255u);
  }
  pool::set_pool_size_for_testing(0);
}

}  // namespace
}  // namespace workbook
