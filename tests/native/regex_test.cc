// The regular expression wrapper: compile errors, unanchored UTF matching,
// the backtracking limit, the recorded code units and capture groups, and
// one compiled pattern shared by many threads.
#include "workbook/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace workbook {
namespace {

struct SearchCase {
  const char* pattern;
  const char* subject;
  bool found;
};

class RegexSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(RegexSearch, SearchAndSearcherAgree) {
  const SearchCase& c = GetParam();
  Result<Regex> re = Regex::compile(c.pattern);
  ASSERT_TRUE(re.ok()) << re.error().message;
  EXPECT_EQ(re->search(c.subject), c.found);
  EXPECT_EQ(re->searcher()(c.subject), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegexSearch,
    ::testing::Values(
        SearchCase{"abc", "xxabcxx", true},         // unanchored
        SearchCase{"^abc", "xxabc", false},
        SearchCase{"abc", "xxABCxx", false},        // case as written
        SearchCase{"(?i)abc", "xxABCxx", true},
        SearchCase{"(?i)σίσυφος", "ΣΊΣΥΦΟΣ", true},  // caseless beyond ASCII
        SearchCase{"^.$", "Л", true},               // one character, two bytes
        SearchCase{"\\w", "Л", true},               // Unicode properties
        SearchCase{"", "", true},
        // Past the backtracking limit: no match, not an error.
        SearchCase{"(a+)+$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false}));

// Л is two bytes in UTF-8, so the unclosed parenthesis sits at byte 4 but at character 3, and the
// message must give the character count; the second pattern fails because its minimum exceeds its
// maximum.
TEST(Regex, CompileErrorNamesThePositionInCharacters) {
  Result<Regex> bad = Regex::compile("ЛЛ(");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("at position 3"), std::string::npos)
      << bad.error().message;
  EXPECT_FALSE(Regex::compile("a{2,1}").ok());
}

// ab+c yields first unit 'a' and last unit 'c'; an alternation such as a|b has no common unit at
// either end, which reads back as -1.
TEST(Regex, RequiredUnits) {
  Regex::RequiredUnits units = Regex::compile("ab+c")->required_units();
  EXPECT_EQ(units.first, 'a');
  EXPECT_EQ(units.last, 'c');
  units = Regex::compile("a|b")->required_units();
  EXPECT_EQ(units.first, -1);
  EXPECT_EQ(units.last, -1);
}

// Group 0 is the whole leftmost match; the optional group that took part in no match comes back as
// nullopt, and a subject with no match returns false.
TEST(Regex, MatchGroups) {
  Regex re = *Regex::compile("(a)(x)?(b+)");
  std::vector<std::optional<std::string_view>> groups;
  ASSERT_TRUE(re.match_groups("zzabbbz", groups));
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0], "abbb");
  EXPECT_EQ(groups[1], "a");
  EXPECT_EQ(groups[2], std::nullopt);
  EXPECT_EQ(groups[3], "bbb");
  EXPECT_FALSE(re.match_groups("zzz", groups));
}

// One const compiled pattern is shared, while each thread takes its own Searcher from it.
TEST(RegexThreads, OnePatternManyThreads) {
  const Regex re = *Regex::compile("(?i)^row-\\d*7$");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Regex::Searcher search = re.searcher();
      for (int i = 0; i < 5000; ++i) {
        // i * 8 + t gives every thread distinct numbers, and (?i) lets ROW match row, so a text
        // should match exactly when its last digit is 7.
        const std::string text = "ROW-" + std::to_string(i * 8 + t);
        if (search(text) != (text.back() == '7')) ++wrong;
      }
    });
  }
  // Every thread is joined before the shared count is read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace workbook
