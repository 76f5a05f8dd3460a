/*
 * Checks the conversions between column numbers and letters, the joining of letters and row into a
 * reference, and the parsing of a reference back into a coordinate, each against a table of cases.
 * The parse cases pin which prefix of a string is read and which strings give no coordinate at
 * all. The last two tests check that the cell reference pattern is compiled once, as one shared
 * object, even when many threads ask for it first at the same moment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "workbook/letters.h"

namespace workbook {
namespace {

// One row of the letters table: a column number and the letters it must write.
struct LettersCase {
  std::uint16_t column;
  const char* letters;
};

class ColumnLettersTest : public ::testing::TestWithParam<LettersCase> {};

// Bijective base 26 has no zero digit, so 26 is "Z" and 27 is "AA": (27 - 1) % 26 gives the last
// letter A, and the one carried gives A. Column 0 writes nothing, and 65535 writes four letters
// even though the parser reads at most three.
TEST_P(ColumnLettersTest, WritesBijectiveBase26) {
  EXPECT_EQ(column_letters(GetParam().column), GetParam().letters);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColumnLettersTest,
    ::testing::Values(LettersCase{0, ""}, LettersCase{1, "A"},
                      LettersCase{26, "Z"}, LettersCase{27, "AA"},
                      LettersCase{52, "AZ"}, LettersCase{53, "BA"},
                      LettersCase{702, "ZZ"}, LettersCase{703, "AAA"},
                      LettersCase{16384, "XFD"}, LettersCase{18278, "ZZZ"},
                      LettersCase{18279, "AAAA"},
                      LettersCase{65535, "CRXO"}));

// Together with the table above this pins letter_to_column_number too.
TEST(ColumnLetters, RoundTripsEveryThreeLetterColumn) {
  // Columns 1 to 18278 are all the columns of one, two or three letters, because 26 + 676 + 17576
  // = 18278 ("ZZZ"). ASSERT stops at the first column that fails to round-trip.
  for (unsigned c = 1; c <= 18278; ++c) {
    const auto col = static_cast<std::uint16_t>(c);
    ASSERT_EQ(letter_to_column_number(column_letters(col)), col) << c;
  }
}

TEST(LetterReference, JoinsLettersAndRow) {
  // The coordinate is given as {row, column}. Column 0 gives no letters, so {7, 0} writes just
  // "7", while row 0 is still written as "A0".
  EXPECT_EQ(letter_reference({3, 2}), "B3");
  EXPECT_EQ(letter_reference({7, 0}), "7");
  EXPECT_EQ(letter_reference({0, 1}), "A0");
  EXPECT_EQ(letter_reference({4294967295u, 65535}), "CRXO4294967295");
}

struct ReferenceCase {
  const char* reference;
  std::optional<Coordinate> expected;
};

// Lets gtest print the reference text when a case fails, rather than the struct's raw bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) {
  *os << "'" << c.reference << "'";
}

class ParseCellReferenceTest : public ::testing::TestWithParam<ReferenceCase> {
};

TEST_P(ParseCellReferenceTest, GivesCoordinateOrNone) {
  const ReferenceCase& c = GetParam();
  std::optional<Coordinate> got = parse_cell_reference(c.reference);
  // Whether a coordinate came back must match before the fields are read, so a missing value is
  // never dereferenced.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    EXPECT_EQ(got->row, c.expected->row);
    EXPECT_EQ(got->column, c.expected->column);
  }
}

constexpr std::nullopt_t kNone = std::nullopt;

// The parser upper-cases letters and ignores whatever follows the row, so "B3:C4" reads as B3.
// "xB3" reads as column XB, 24 * 26 + 2 = 626. It rejects a leading space, a doubled "$", a
// missing row, and four letters even where they would fit in 16 bits. The row must fit 32 bits
// after leading zeros are dropped. "ß" reads as "SS", which gives column 19 * 26 + 19 = 513.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCellReferenceTest,
    ::testing::Values(
        ReferenceCase{"B3", Coordinate{3, 2}},
        ReferenceCase{"b3", Coordinate{3, 2}},
        ReferenceCase{"$B$3", Coordinate{3, 2}},
        ReferenceCase{"$B3", Coordinate{3, 2}},
        ReferenceCase{"B$3", Coordinate{3, 2}},
        ReferenceCase{"AA10", Coordinate{10, 27}},
        ReferenceCase{"XFD1048576", Coordinate{1048576, 16384}},
        ReferenceCase{"ZZZ1", Coordinate{1, 18278}},
        ReferenceCase{"A0", Coordinate{0, 1}},
        ReferenceCase{"A007", Coordinate{7, 1}},
        ReferenceCase{"A4294967295", Coordinate{4294967295u, 1}},
        ReferenceCase{"B3x", Coordinate{3, 2}},
        ReferenceCase{"B3 ", Coordinate{3, 2}},
        ReferenceCase{"B3:C4", Coordinate{3, 2}},
        ReferenceCase{"xB3", Coordinate{3, 626}},
        ReferenceCase{"", kNone}, ReferenceCase{" B3", kNone},
        ReferenceCase{"$$B3", kNone}, ReferenceCase{"B", kNone},
        ReferenceCase{"B 3", kNone}, ReferenceCase{"3", kNone},
        ReferenceCase{"1B3", kNone}, ReferenceCase{"ABCD1", kNone},
        ReferenceCase{"AAAA1", kNone}, ReferenceCase{"A4294967296", kNone},
        ReferenceCase{"A99999999999", kNone},
        // Leading zeros never count towards the range.
        ReferenceCase{"A000000000000000000004294967295",
                      Coordinate{4294967295u, 1}},
        // Upper-casing may expand a character: 'ß' reads as "SS".
        ReferenceCase{"\xC3\x9F" "1", Coordinate{1, 513}},
        ReferenceCase{"a\xC3\x9F" "2", Coordinate{2, 1 * 676 + 19 * 26 + 19}},
        // A non-ASCII character that stays one ends the reference.
        ReferenceCase{"B3\xC3\xA9", Coordinate{3, 2}},
        ReferenceCase{"\xC3\xA9" "B3", kNone},
        // Invalid UTF-8 after a reference is ignored like any other rest.
        ReferenceCase{"C4\xFF\xFE", Coordinate{4, 3}}));

// The pattern is handed out by reference, so two calls must give the same address.
TEST(CompileCellReferenceRegex, SameObjectOnEveryCall) {
  EXPECT_EQ(&compile_cell_reference_regex(), &compile_cell_reference_regex());
}

// Many threads race to the first use; all must get the one compiled pattern
// and be able to match with it at once.
TEST(CompileCellReferenceRegexThreads, FirstUseFromManyThreads) {
  constexpr int kThreads = 8;
  // Each thread writes only its own slot in `seen` and `parsed`, so the threads share no counter.
  // The slots are read only after every join.
  std::vector<const Regex*> seen(kThreads, nullptr);
  std::vector<int> parsed(kThreads, 0);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &seen, &parsed] {
        seen[t] = &compile_cell_reference_regex();
        for (int i = 0; i < 1000; ++i) {
          // Parsing the largest reference 1000 times in each thread makes matches with the shared
          // pattern overlap across threads.
          auto c = parse_cell_reference("$XFD$1048576");
          if (c && c->row == 1048576 && c->column == 16384) ++parsed[t];
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(parsed[t], 1000);
  }
}

}  // namespace
}  // namespace workbook
