/*
 * Checks parse_cell_value, which turns cell text into an empty value, Bool, Int, Number, DateTime
 * or String. It also checks the writers value_to_text and append_value_text, the Text type's
 * inline and long forms, shortest_digits, and the date, time and type-letter helpers. Table-driven
 * suites compare parsed values through SameValue, which demands the same variant and, for doubles,
 * the same bits. Property tests with fixed seeds feed random floats and random texts through a
 * write-then-parse round trip and stop at the first fatal failure. Under AddressSanitizer the
 * random loops run ten times fewer cases.
 */
#include "workbook/value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "workbook/float_text.h"
#include "workbook/utils.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_TEST_SANITIZED 1
#endif
#endif

namespace workbook {

// This PrintTo sits in namespace workbook so that gtest finds it by argument-dependent lookup when
// it prints a DateTime. The nanosecond field is shown raw next to the formatted text.
void PrintTo(const DateTime& dt, std::ostream* os) {
  std::string text;
  append_datetime_text(dt, ' ', text);
  *os << "DateTime(" << text << ", ns=" << dt.nanosecond << ")";
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

#ifdef QUORVEL_TEST_SANITIZED
// Sanitized builds run a tenth of the random cases, which keeps the run time in check.
constexpr int kRoundTrips = 100'000;
constexpr int kRandomTexts = 20'000;
#else
constexpr int kRoundTrips = 1'000'000;
constexpr int kRandomTexts = 200'000;
#endif

CellValue Str(std::string s) { return CellValue{std::move(s)}; }
CellValue Num(double d) { return CellValue{d}; }
CellValue Int(std::int32_t i) { return CellValue{i}; }
CellValue Bool(bool b) { return CellValue{b}; }
// Dt fills each DateTime field directly without any check. The tables can therefore hold a
// nanosecond count of 1'000'000'000, which stands for a leap second.
CellValue Dt(std::int32_t y, int mo, int d, int h, int mi, int s,
             std::uint32_t ns = 0) {
  DateTime dt;
  dt.year = y;
  dt.month = static_cast<std::uint8_t>(mo);
  dt.day = static_cast<std::uint8_t>(d);
  dt.hour = static_cast<std::uint8_t>(h);
  dt.minute = static_cast<std::uint8_t>(mi);
  dt.second = static_cast<std::uint8_t>(s);
  dt.nanosecond = ns;
  return CellValue{dt};
}

// Same variant and same payload; floats compare by bits (any NaN matches).
::testing::AssertionResult SameValue(const CellValue& actual,
                                     const CellValue& expected) {
  // A mismatch in the alternative fails at once, even when the two values are equal as numbers,
  // e.g. Int(5) against Num(5.0).
  if (actual.index() != expected.index()) {
    return ::testing::AssertionFailure()
           << "variant " << actual.index() << " ('" << value_to_text(actual)
           << "'), expected variant " << expected.index();
  }
  if (const double* a = std::get_if<double>(&actual)) {
    double e = std::get<double>(expected);
    // Bit comparison tells -0.0 from 0.0, while any two NaNs match whatever their sign or payload.
    // This lets "-nan" be expected as kNaN.
    bool same = (std::isnan(*a) && std::isnan(e)) ||
                std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(e);
    if (!same) {
      return ::testing::AssertionFailure() << "Number '" << value_to_text(actual)
                                           << "', expected '"
                                           << value_to_text(expected) << "'";
    }
    return ::testing::AssertionSuccess();
  }
  // Every alternative other than double falls back to CellValue's own equality.
  if (actual != expected) {
    return ::testing::AssertionFailure() << "value '" << value_to_text(actual)
                                         << "', expected '"
                                         << value_to_text(expected) << "'";
  }
  return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------ parse table

struct ParseCase {
  std::string text;
  CellValue expected;
};

// Parse cases are shown by their input text alone in gtest output.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class ParseCellValueTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCellValueTest, GivesValue) {
  const ParseCase& c = GetParam();
  EXPECT_TRUE(SameValue(parse_cell_value(c.text), c.expected));
}

// The bool words match in any letter case but only as the whole text, with no trimming. An empty
// text gives the empty CellValue, while a single space stays a String.
INSTANTIATE_TEST_SUITE_P(
    BoolAndEmpty, ParseCellValueTest,
    ::testing::Values(
        ParseCase{"true", Bool(true)}, ParseCase{"True", Bool(true)},
        ParseCase{"tRuE", Bool(true)}, ParseCase{"FALSE", Bool(false)},
        ParseCase{"fAlSe", Bool(false)},
        // Long s upper-cases to S.
        ParseCase{"fal\u017Fe", Bool(false)}, ParseCase{"FAL\u017FE", Bool(false)},
        ParseCase{" true", Str(" true")}, ParseCase{"true ", Str("true ")},
        ParseCase{"yes", Str("yes")}, ParseCase{"tru", Str("tru")},
        ParseCase{"truee", Str("truee")},
        // Upper-cases to "SALSE", "TRUE\u0307"-like shapes: not the words.
        ParseCase{"\u017False", Str("\u017False")},
        ParseCase{"tru\u00E9", Str("tru\u00E9")},
        ParseCase{"\uFB02se", Str("\uFB02se")},
        ParseCase{"", CellValue{}}, ParseCase{" ", Str(" ")}));

// Text that fits int32 becomes Int, and one past either end becomes a Number, e.g. "2147483648"
// gives Num(2147483648.0). Leading zeros do not count toward overflow. Only an optional sign
// followed by ASCII digits is accepted, with nothing around it.
INSTANTIATE_TEST_SUITE_P(
    Integer, ParseCellValueTest,
    ::testing::Values(
        ParseCase{"5", Int(5)}, ParseCase{"+5", Int(5)}, ParseCase{"007", Int(7)},
        ParseCase{"-0", Int(0)}, ParseCase{"2147483647", Int(2147483647)},
        ParseCase{"2147483648", Num(2147483648.0)},
        ParseCase{"-2147483648", Int(-2147483647 - 1)},
        ParseCase{"-2147483649", Num(-2147483649.0)},
        ParseCase{"000000000000000000000000042", Int(42)},
        ParseCase{"99999999999", Num(99999999999.0)},
        ParseCase{"+", Str("+")}, ParseCase{"-", Str("-")},
        ParseCase{"+-5", Str("+-5")}, ParseCase{"--5", Str("--5")},
        ParseCase{" 5", Str(" 5")}, ParseCase{"5 ", Str("5 ")},
        ParseCase{"1_000", Str("1_000")}, ParseCase{"0x10", Str("0x10")},
        ParseCase{"1,5", Str("1,5")},
        // Fullwidth and Arabic-Indic digits are not digits here.
        ParseCase{"\uFF11\uFF12", Str("\uFF11\uFF12")},
        ParseCase{"\u0661", Str("\u0661")}));

// "9007199254740993" is 2^53 + 1, halfway between 2^53 and 2^53 + 2, and ties to the even 2^53.
// Overflow gives a signed infinity and underflow a signed zero. An exponent with more digits than
// any int holds still gives inf, zero or 0, and "0.00001e313" reaching 1e308 shows that the
// digits' own shift and the exponent are combined before the range is checked. An incomplete
// exponent, a NaN payload or a trailing letter leaves a String.
INSTANTIATE_TEST_SUITE_P(
    Number, ParseCellValueTest,
    ::testing::Values(
        ParseCase{"1.0", Num(1)}, ParseCase{"3.0", Num(3)},
        ParseCase{"1e3", Num(1000)}, ParseCase{"1E3", Num(1000)},
        ParseCase{".5", Num(0.5)}, ParseCase{"5.", Num(5)},
        ParseCase{"+.5e-1", Num(0.05)}, ParseCase{"1e+5", Num(1e5)},
        ParseCase{"-0.0", Num(-0.0)}, ParseCase{"0.1", Num(0.1)},
        // Halfway between two floats: ties to even.
        ParseCase{"9007199254740993", Num(9007199254740992.0)},
        ParseCase{"123456789012345678901234567890",
                  Num(123456789012345678901234567890.0)},
        ParseCase{"inf", Num(kInf)}, ParseCase{"INF", Num(kInf)},
        ParseCase{"Infinity", Num(kInf)}, ParseCase{"+inf", Num(kInf)},
        ParseCase{"-inf", Num(-kInf)}, ParseCase{"-iNfInItY", Num(-kInf)},
        ParseCase{"nan", Num(kNaN)}, ParseCase{"NaN", Num(kNaN)},
        ParseCase{"-nan", Num(kNaN)},
        ParseCase{"1e400", Num(kInf)}, ParseCase{"1e-400", Num(0.0)},
        ParseCase{"-1e400", Num(-kInf)}, ParseCase{"-1e-400", Num(-0.0)},
        ParseCase{"1.7976931348623158e308", Num(DBL_MAX)},
        ParseCase{"1.7976931348623159e308", Num(kInf)},
        ParseCase{"2.4703282292062328e-324", Num(4.9406564584124654e-324)},
        ParseCase{"2.4703282292062327e-324", Num(0.0)},
        ParseCase{"1e99999999999999999999999", Num(kInf)},
        ParseCase{"-1e-99999999999999999999999", Num(-0.0)},
        ParseCase{"0e99999999999999999999999", Num(0.0)},
        // Out of range without an exponent, and with leading zeros.
        ParseCase{"1" + std::string(400, '0'), Num(kInf)},
        ParseCase{"-0." + std::string(400, '0') + "1", Num(-0.0)},
        ParseCase{"00000.00001e-320", Num(0.0)},
        ParseCase{"0.00001e313", Num(1e308)},
        ParseCase{"1e", Str("1e")}, ParseCase{"1e+", Str("1e+")},
        ParseCase{".", Str(".")}, ParseCase{"E5", Str("E5")},
        ParseCase{"1e5.5", Str("1e5.5")}, ParseCase{".e5", Str(".e5")},
        ParseCase{"infin", Str("infin")}, ParseCase{"nan(1)", Str("nan(1)")},
        ParseCase{"inf ", Str("inf ")}, ParseCase{"+nan ", Str("+nan ")},
        ParseCase{"1d5", Str("1d5")}, ParseCase{"1.5f", Str("1.5f")}));

// White space may come first and may follow a '-' or ':' but never precede one, and no text may
// follow the seconds. The day takes at most two digits, so "203:04" reads as day 20 and hour 3,
// and no space is needed before the hour. Second 60 is stored as 59 with nanosecond 1'000'000'000.
// An unsigned year has at most four digits, while a signed year may be longer. Accepted years run
// from -262143 to 262142.
INSTANTIATE_TEST_SUITE_P(
    DateTime, ParseCellValueTest,
    ::testing::Values(
        ParseCase{"2024-01-02 03:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"2024-1-2 3:4:5", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{" 2024-01-02 03:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"2024-01-02   03:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"2024-01-0203:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"2024- 01-02 03:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"2024-01-02 03: 04:\t05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"2024-01-203:04:05", Dt(2024, 1, 20, 3, 4, 5)},
        // Unicode white space: ideographic space, no-break space, NEL.
        ParseCase{"\u30002024-01-02\u00A003:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"2024-01-02\u008503:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"2024-02-29 23:59:60", Dt(2024, 2, 29, 23, 59, 59, 1'000'000'000)},
        ParseCase{"2024-01-02 03:04:60", Dt(2024, 1, 2, 3, 4, 59, 1'000'000'000)},
        ParseCase{"99-01-01 00:00:00", Dt(99, 1, 1, 0, 0, 0)},
        ParseCase{"0-01-01 00:00:00", Dt(0, 1, 1, 0, 0, 0)},
        ParseCase{"+10000-01-01 00:00:00", Dt(10000, 1, 1, 0, 0, 0)},
        ParseCase{"-0001-01-01 00:00:00", Dt(-1, 1, 1, 0, 0, 0)},
        ParseCase{"+2024-01-02 03:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"+000000000002024-01-02 03:04:05", Dt(2024, 1, 2, 3, 4, 5)},
        ParseCase{"+262142-12-31 23:59:59", Dt(262142, 12, 31, 23, 59, 59)},
        ParseCase{"-262143-01-01 00:00:00", Dt(-262143, 1, 1, 0, 0, 0)},
        // Year -4 is a leap year, -100 is not, -400 is.
        ParseCase{"-4-02-29 00:00:00", Dt(-4, 2, 29, 0, 0, 0)},
        ParseCase{"-400-02-29 00:00:00", Dt(-400, 2, 29, 0, 0, 0)},
        ParseCase{"-100-02-29 00:00:00", Str("-100-02-29 00:00:00")},
        ParseCase{"2024-01-02T03:04:05", Str("2024-01-02T03:04:05")},
        ParseCase{"2024-01-02 03:04:05 ", Str("2024-01-02 03:04:05 ")},
        ParseCase{"2024-01-02 03:04:05.5", Str("2024-01-02 03:04:05.5")},
        ParseCase{"2024-01-02 03:04", Str("2024-01-02 03:04")},
        ParseCase{"2024-01-02", Str("2024-01-02")},
        ParseCase{"2024 -01-02 03:04:05", Str("2024 -01-02 03:04:05")},
        ParseCase{"2024-01-02 03 :04:05", Str("2024-01-02 03 :04:05")},
        ParseCase{"2024-01-02 03:04:0505", Str("2024-01-02 03:04:0505")},
        ParseCase{"2024-02-30 00:00:00", Str("2024-02-30 00:00:00")},
        ParseCase{"2023-02-29 00:00:00", Str("2023-02-29 00:00:00")},
        ParseCase{"2024-01-02 24:00:00", Str("2024-01-02 24:00:00")},
        ParseCase{"2024-01-02 23:60:00", Str("2024-01-02 23:60:00")},
        ParseCase{"2024-01-02 23:59:61", Str("2024-01-02 23:59:61")},
        ParseCase{"2024-00-02 00:00:00", Str("2024-00-02 00:00:00")},
        ParseCase{"2024-13-02 00:00:00", Str("2024-13-02 00:00:00")},
        ParseCase{"2024-01-00 00:00:00", Str("2024-01-00 00:00:00")},
        ParseCase{"10000-01-01 00:00:00", Str("10000-01-01 00:00:00")},
        ParseCase{"2024/01/01 00:00:00", Str("2024/01/01 00:00:00")},
        ParseCase{"+262143-01-01 00:00:00", Str("+262143-01-01 00:00:00")},
        ParseCase{"-262144-12-31 23:59:59", Str("-262144-12-31 23:59:59")},
        ParseCase{"+ 2024-01-02 03:04:05", Str("+ 2024-01-02 03:04:05")},
        ParseCase{"2024-01-02 003:04:05", Str("2024-01-02 003:04:05")},
        // Zero-width space is not White_Space; an overlong blank is no blank.
        ParseCase{"2024-01-02\u200B03:04:05", Str("2024-01-02\u200B03:04:05")},
        ParseCase{"2024-01-02\xC0\xA0" "03:04:05", Str("2024-01-02\xC0\xA0" "03:04:05")}));

// Whatever a character upper-cases to, it stays one piece of the result. Only
// ASCII letters and U+017F may therefore take part in a text that upper-cases
// to "TRUE" or "FALSE"; the quick rejection in the parse relies on this.
TEST(ParseCellValue, OnlyLongSUpperCasesIntoTheBoolWords) {
  // Walks every non-ASCII scalar value, skipping surrogates because they have no UTF-8 form, and
  // encodes each by hand.
  std::vector<char32_t> found;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char buf[4];
    std::size_t n;
    // Worked example: U+017F gives 0xC0 | (0x17F >> 6) = 0xC5 and 0x80 | (0x17F & 0x3F) = 0xBF.
    if (c < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (c >> 6));
      buf[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (c >> 12));
      buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (c >> 18));
      buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    std::string upper = to_upper(std::string_view(buf, n));
    // No character may upper-case to nothing.
    ASSERT_FALSE(upper.empty()) << std::hex << static_cast<std::uint32_t>(c);
    // Only results that begin with an ASCII byte can be part of "TRUE" or "FALSE". Such a result
    // counts only if the whole result is a substring of one of the words: U+00DF gives "SS", which
    // "FALSE" does not contain, so it is not found.
    if (static_cast<unsigned char>(upper[0]) >= 0x80) continue;
    if (std::string_view("TRUE").find(upper) != std::string_view::npos ||
        std::string_view("FALSE").find(upper) != std::string_view::npos) {
      found.push_back(c);
    }
  }
  // Exactly one character qualifies: U+017F, whose capital 'S' occurs in "FALSE".
  EXPECT_EQ(found, std::vector<char32_t>{0x017F});
}

// A NUL is ordinary content. "5" followed by NUL is not an Int, which shows the parse reads the
// full length rather than stopping at the NUL.
TEST(ParseCellValue, StringKeepsTextWithEmbeddedNul) {
  std::string text("a\0b", 3);
  EXPECT_TRUE(SameValue(parse_cell_value(text), Str(text)));
  EXPECT_TRUE(SameValue(parse_cell_value(std::string("5\0", 2)),
                        Str(std::string("5\0", 2))));
}

// ------------------------------------------------------------ Text

// A Text's ends are kept in the object for long texts: they must be the
// text's own ends in every form and after every copy and move.
class TextEnds : public ::testing::TestWithParam<std::string> {};

// The moved-from copy is not checked; made, assigned and moved are checked.
TEST_P(TextEnds, AreTheTextsEnds) {
  const std::string& text = GetParam();
  Text made(text);
  Text copied(made);
  Text assigned;
  assigned = made;
  Text moved(std::move(copied));
  for (const Text* t : {&made, &assigned, &moved}) {
    EXPECT_EQ(t->view(), text);
    // is_long is true exactly when the size exceeds Text::kInline.
    EXPECT_EQ(t->is_long(), text.size() > Text::kInline);
    // Every parameter is non-empty, since front() and back() of an empty std::string are not
    // allowed.
    EXPECT_EQ(t->front(), text.front());
    EXPECT_EQ(t->back(), text.back());
  }
}

// The last text is built with an explicit length of 22 so that its final NUL is kept. It starts
// with byte 0xFF, so the ends are tested with non-ASCII bytes and with NUL.
INSTANTIATE_TEST_SUITE_P(
    InlineAndLong, TextEnds,
    ::testing::Values(std::string("x"), std::string("ab"),
                      std::string("fifteen bytes.."),   // the most inline
                      std::string("sixteen bytes..."),  // the least long
                      std::string(" padded long text\t"),
                      std::string("\u00a0long text between\u3000"),
                      std::string("\xff long, ends in a nul\0", 22)));

// ------------------------------------------------------------ value text

struct TextCase {
  CellValue value;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << "'" << c.expected << "'"; }

class ValueTextTest : public ::testing::TestWithParam<TextCase> {};

// Both writers must give the same text, and append_value_text must add after existing content
// rather than replace it.
TEST_P(ValueTextTest, WritesText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(value_to_text(c.value), c.expected);
  std::string appended = "prefix:";
  append_value_text(c.value, appended);
  EXPECT_EQ(appended, "prefix:" + c.expected);
}

// The empty value and an empty String both write as "". Integers are written exactly at both int32
// ends.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ValueTextTest,
    ::testing::Values(
        TextCase{CellValue{}, ""}, TextCase{Str(""), ""},
        TextCase{Str("hello ſ"), "hello ſ"}, TextCase{Bool(true), "true"},
        TextCase{Bool(false), "false"}, TextCase{Int(0), "0"},
        TextCase{Int(-2147483647 - 1), "-2147483648"},
        TextCase{Int(2147483647), "2147483647"}));

// Numbers are written in plain positional form, never with an exponent: 1e21 has 22 digits, and
// 5e-324 is "0." followed by 323 zeros and a 5. Only the shortest digits that read back are
// printed, the rest being zeros: 123456789012345678901234567890.0 gives 17 significant digits,
// "12345678901234568", then 13 zeros. Either sign of NaN gives "NaN", while -0.0 keeps its sign as
// "-0".
INSTANTIATE_TEST_SUITE_P(
    Number, ValueTextTest,
    ::testing::Values(
        TextCase{Num(3.0), "3"}, TextCase{Num(1.5), "1.5"},
        TextCase{Num(0.1), "0.1"},
        TextCase{Num(0.30000000000000004), "0.30000000000000004"},
        TextCase{Num(1e21), "1000000000000000000000"},
        TextCase{Num(1e16), "10000000000000000"},
        TextCase{Num(1e-7), "0.0000001"},
        TextCase{Num(123456789012345678901234567890.0),
                 "123456789012345680000000000000"},
        TextCase{Num(5e-324), "0." + std::string(323, '0') + "5"},
        TextCase{Num(-5e-324), "-0." + std::string(323, '0') + "5"},
        TextCase{Num(0.0), "0"}, TextCase{Num(-0.0), "-0"},
        TextCase{Num(kNaN), "NaN"}, TextCase{Num(-kNaN), "NaN"},
        TextCase{Num(kInf), "inf"}, TextCase{Num(-kInf), "-inf"},
        TextCase{Num(-2.5), "-2.5"}, TextCase{Num(123.456), "123.456"},
        TextCase{Num(-1234567.0), "-1234567"},
        // Around 2^53, where whole numbers stop being exact integers.
        TextCase{Num(9007199254740991.0), "9007199254740991"},
        TextCase{Num(9007199254740992.0), "9007199254740992"},
        TextCase{Num(9007199254740994.0), "9007199254740994"},
        TextCase{Num(DBL_MAX), "17976931348623157" + std::string(292, '0')},
        TextCase{Num(DBL_MIN),
                 "0." + std::string(307, '0') + "22250738585072014"}));

// The fraction is written in groups of three digits: 500'000'000 ns gives ".500", 120'000 gives
// ".000120" and 123'456'789 gives all nine digits. A nanosecond count of 1e9 or more writes second
// 60, with the rest as the fraction, e.g. 1'500'000'000 gives "60.500". Years are padded to four
// digits, with '-' when negative and '+' above 9999.
INSTANTIATE_TEST_SUITE_P(
    DateTime, ValueTextTest,
    ::testing::Values(
        TextCase{Dt(2024, 2, 29, 23, 59, 59), "2024-02-29 23:59:59"},
        TextCase{Dt(2024, 2, 29, 23, 59, 59, 500'000'000), "2024-02-29 23:59:59.500"},
        TextCase{Dt(2024, 2, 29, 23, 59, 59, 123'456'000), "2024-02-29 23:59:59.123456"},
        TextCase{Dt(2024, 2, 29, 23, 59, 59, 123'456'789),
                 "2024-02-29 23:59:59.123456789"},
        TextCase{Dt(2024, 2, 29, 23, 59, 59, 1'000), "2024-02-29 23:59:59.000001"},
        TextCase{Dt(2024, 2, 29, 23, 59, 59, 120'000), "2024-02-29 23:59:59.000120"},
        TextCase{Dt(2024, 2, 29, 23, 59, 59, 1), "2024-02-29 23:59:59.000000001"},
        TextCase{Dt(2024, 2, 29, 23, 59, 59, 1'000'000'000), "2024-02-29 23:59:60"},
        TextCase{Dt(2024, 2, 29, 23, 59, 59, 1'500'000'000), "2024-02-29 23:59:60.500"},
        TextCase{Dt(99, 1, 1, 0, 0, 0), "0099-01-01 00:00:00"},
        TextCase{Dt(0, 1, 1, 0, 0, 0), "0000-01-01 00:00:00"},
        TextCase{Dt(9999, 12, 31, 1, 2, 3), "9999-12-31 01:02:03"},
        TextCase{Dt(10000, 1, 1, 0, 0, 0), "+10000-01-01 00:00:00"},
        TextCase{Dt(-1, 1, 1, 0, 0, 0), "-0001-01-01 00:00:00"},
        TextCase{Dt(-44, 3, 15, 0, 0, 0), "-0044-03-15 00:00:00"},
        TextCase{Dt(262142, 12, 31, 23, 59, 59), "+262142-12-31 23:59:59"},
        TextCase{Dt(-262143, 1, 1, 0, 0, 0), "-262143-01-01 00:00:00"}));

// The character between date and time is chosen by the caller; value_to_text uses a space.
TEST(AppendDatetimeText, UsesTheGivenSeparator) {
  std::string out;
  append_datetime_text(std::get<DateTime>(Dt(2024, 1, 2, 3, 4, 5, 250'000'000)),
                       'T', out);
  EXPECT_EQ(out, "2024-01-02T03:04:05.250");
}

// DBL_MAX is about 1.8e308, so its plain form is 309 integer digits with no sign, point or
// exponent.
TEST(ValueText, LargestFloatHas309Digits) {
  std::string text = value_to_text(Num(DBL_MAX));
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

// ------------------------------------------------------------ shortest digits

TEST(ShortestDigits, GivesDigitsAndExponentOfTheFirstDigit) {
  // exponent is the power of ten of the first digit: 1234.5 gives digits 12345 and exponent 3,
  // meaning 1.2345e3. -0.0 gives the digit "0" with negative set.
  struct Case {
    double value;
    const char* digits;
    int exponent;
    bool negative;
  };
  const Case cases[] = {
      {1234.5, "12345", 3, false},
      {1e21, "1", 21, false},
      {5e-324, "5", -324, false},
      {-0.0, "0", 0, true},
      {0.0, "0", 0, false},
      {0.30000000000000004, "30000000000000004", -1, false},
      {DBL_MAX, "17976931348623157", 308, false},
      {-0.001, "1", -3, true},
      {100.0, "1", 2, false},
  };
  for (const Case& c : cases) {
    ShortestDigits d = shortest_digits(c.value);
    EXPECT_EQ(d.view(), c.digits) << c.value;
    EXPECT_EQ(d.exponent, c.exponent) << c.value;
    EXPECT_EQ(d.negative, c.negative) << c.value;
  }
}

// The general algorithm as the reference: std::to_chars' shortest form.
std::string ReferenceScientific(double d) {
  // Forty bytes hold any shortest scientific form: at most 17 digits, a point and an exponent such
  // as "e-324". fabs drops the sign, because the sign is compared separately through negative.
  char buf[40];
  char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(d),
                            std::chars_format::scientific).ptr;
  return std::string(buf, end);
}

// Rebuilds the layout std::to_chars uses: one digit, a point only if more digits follow, and an
// exponent with a sign and at least two digits, e.g. digits "12345" with exponent 3 give
// "1.2345e+03".
std::string AsScientific(const ShortestDigits& d) {
  std::string s(1, d.digits[0]);
  if (d.length > 1) {
    s += '.';
    s.append(d.digits + 1, static_cast<std::size_t>(d.length - 1));
  }
  char exp[16];
  std::snprintf(exp, sizeof exp, "e%c%02d", d.exponent < 0 ? '-' : '+',
                d.exponent < 0 ? -d.exponent : d.exponent);
  return s + exp;
}

// Short decimals and whole numbers take quicker paths than the general
// algorithm; they must give the very same digits.
TEST(ShortestDigits, MatchesGeneralAlgorithm) {
  // A fixed seed makes any failing value reproducible.
  std::mt19937_64 rng(99);
  auto check = [](double d) {
    if (!std::isfinite(d)) return;
    ShortestDigits digits = shortest_digits(d);
    ASSERT_EQ(AsScientific(digits), ReferenceScientific(d)) << d;
    ASSERT_EQ(digits.negative, std::signbit(d));
  };
  for (int i = 0; i < kRoundTrips / 4; ++i) {
    // m * 10^-k as the parse reads it: the short-decimal path's domain,
    // its edges (2^50, 1e-6, powers of two) included.
    std::uint64_t m = rng() >> (rng() % 64);
    int k = static_cast<int>(rng() % 26);
    // from_chars gives the double nearest to m·10^-k, where k runs from 0 to 25.
    std::string text = std::to_string(m) + "e-" + std::to_string(k);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    check(d);
    // The neighbour toward zero and the negated neighbour above probe values just off a short
    // decimal. These values need the general path, and the negative one checks the sign flag.
    check(std::nextafter(d, 0.0));
    check(-std::nextafter(d, kInf));
    // Raw random bits also reach infinities and NaNs, which check skips.
    check(std::bit_cast<double>(rng()));
    // An ASSERT inside the lambda returns only from the lambda, so the loop checks HasFatalFailure
    // to stop after the first mismatch.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Powers of two, and three times powers of two, from 2^-30 to 2^59 cover whole and fractional
  // values with short digit strings.
  for (int e = -30; e < 60; ++e) {
    check(std::ldexp(1.0, e));
    check(std::ldexp(3.0, e));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ------------------------------------------------------------ valid dates

TEST(IsValidDate, ChecksRangeMonthAndDay) {
  // These cases follow the Gregorian rule: 2000 is a leap year, 1900 is not.
  EXPECT_TRUE(is_valid_date(2024, 2, 29));
  EXPECT_FALSE(is_valid_date(2023, 2, 29));
  EXPECT_TRUE(is_valid_date(2000, 2, 29));
  EXPECT_FALSE(is_valid_date(1900, 2, 29));
  EXPECT_TRUE(is_valid_date(2024, 12, 31));
  EXPECT_FALSE(is_valid_date(2024, 4, 31));
  EXPECT_FALSE(is_valid_date(2024, 0, 1));
  EXPECT_FALSE(is_valid_date(2024, 13, 1));
  EXPECT_FALSE(is_valid_date(2024, 1, 0));
  // Both year bounds are inclusive, and one year past either bound is refused.
  EXPECT_TRUE(is_valid_date(kMinYear, 1, 1));
  EXPECT_TRUE(is_valid_date(kMaxYear, 12, 31));
  EXPECT_FALSE(is_valid_date(kMinYear - 1, 12, 31));
  EXPECT_FALSE(is_valid_date(kMaxYear + 1, 1, 1));
}

// The nanosecond count may exceed 999'999'999 only in second 59, where it counts into the leap
// second, and it must stay below 2'000'000'000.
TEST(IsValidTime, AllowsLeapCountOnlyInSecond59) {
  EXPECT_TRUE(is_valid_time(0, 0, 0, 0));
  EXPECT_TRUE(is_valid_time(23, 59, 59, 999'999'999));
  EXPECT_FALSE(is_valid_time(24, 0, 0, 0));
  EXPECT_FALSE(is_valid_time(0, 60, 0, 0));
  EXPECT_FALSE(is_valid_time(0, 0, 60, 0));
  EXPECT_TRUE(is_valid_time(12, 30, 59, 1'999'999'999));
  EXPECT_FALSE(is_valid_time(12, 30, 58, 1'000'000'000));
  EXPECT_FALSE(is_valid_time(12, 30, 59, 2'000'000'000));
}

// The empty value counts as "s", and both numeric alternatives give "n".
TEST(DataTypeLetter, FollowsTheVariant) {
  EXPECT_EQ(data_type_letter(CellValue{}), "s");
  EXPECT_EQ(data_type_letter(Str("x")), "s");
  EXPECT_EQ(data_type_letter(Num(1.5)), "n");
  EXPECT_EQ(data_type_letter(Int(1)), "n");
  EXPECT_EQ(data_type_letter(Bool(true)), "b");
  EXPECT_EQ(data_type_letter(Dt(2024, 1, 1, 0, 0, 0)), "d");
}

// ------------------------------------------------------------ properties

// The value text of every float reads back to the same float: whole numbers
// come back as Integer where they fit, -0 as Integer 0 (equal as numbers).
void ExpectReadsBack(double d) {
  // The written text must never use exponent form.
  std::string text = value_to_text(Num(d));
  ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
  CellValue back = parse_cell_value(text);
  if (std::isnan(d)) {
    ASSERT_EQ(text, "NaN");
    ASSERT_TRUE(std::holds_alternative<double>(back) &&
                std::isnan(std::get<double>(back)));
  } else if (const std::int32_t* i = std::get_if<std::int32_t>(&back)) {
    ASSERT_EQ(static_cast<double>(*i), d) << text;
  } else {
    ASSERT_TRUE(std::holds_alternative<double>(back)) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(back)),
              std::bit_cast<std::uint64_t>(d))
        << text;
  }
  // No trailing zero after a point.
  if (text.find('.') != std::string::npos) {
    // A fraction must not end in '0', so the text carries no padding digits.
    ASSERT_NE(text.back(), '0') << text;
  }
}

TEST(ValueTextProperty, RandomFloatsReadBackExactly) {
  // The list includes the int32 edges 2^31 and -(2^31 + 1), which must come back as Numbers. It
  // also includes 1e23, which has no exact double, and doubles beyond 2^53.
  std::vector<double> special = {0.0,       -0.0,     DBL_MIN,  -DBL_MIN,
                                 DBL_MAX,   -DBL_MAX, DBL_TRUE_MIN, -DBL_TRUE_MIN,
                                 kInf,      -kInf,    kNaN,     1e21,
                                 1e22,      1e23,     9007199254740992.0,
                                 9007199254740993.0 * 2, 2147483648.0,
                                 -2147483649.0,       0.1,      1.0 / 3};
  for (double d : special) ExpectReadsBack(d);
  std::mt19937_64 rng(20240229);
  for (int i = 0; i < kRoundTrips; ++i) {
    std::uint64_t bits = rng();
    // i % 8 chooses a kind of value; five of every eight iterations use raw random bits.
    switch (i % 8) {
      case 0:  // subnormal
        // The mask keeps the sign and the fraction and clears the exponent, which gives subnormals
        // or a signed zero.
        bits &= 0x800FFFFFFFFFFFFFull;
        break;
      case 1:  // near the top and bottom of the exponent range
        // The exponent field is set to the largest finite or the smallest normal value. Bit 4 of i
        // chooses which, switching every 16 iterations.
        bits = (bits & 0x800FFFFFFFFFFFFFull) |
               ((i & 16) ? 0x7FE0000000000000ull : 0x0010000000000000ull);
        break;
      case 2:  // whole numbers of all sizes
        // The top 53 random bits become an integer scaled by a power of two from 2^-53 to 2^26 and
        // then truncated. This gives whole numbers from 0 up to about 2^79.
        bits = std::bit_cast<std::uint64_t>(
            std::trunc(std::ldexp(static_cast<double>(bits >> 11),
                                  static_cast<int>(rng() % 80) - 53)));
        break;
      default:
        break;
    }
    ExpectReadsBack(std::bit_cast<double>(bits));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A piece list that reaches every branch of the parse.
const char* const kPieces[] = {
    "0", "1", "2", "5", "9", "12", "29", "59", "60", "2024", "+", "-", ".",
    "e", "E", ":", " ", "  ", "\t", "T", "t", "r", "u", "f", "a", "l", "s",
    "F", "A", "L", "S", "E", "R", "U", "\u017F", "\u0131", "inf", "nan",
    "inity", "\u3000", "\u00A0", "\u0085", "\u200B", "\uFB02", "\u00DF",
    "2024-01-02 03:04:05", "-02-29", " 23:59:", "1e308", "1e-320",
};

std::string RandomText(std::mt19937_64& rng) {
  std::string text;
  // Texts have 0 to 7 pieces, so the empty text also occurs.
  int pieces = static_cast<int>(rng() % 8);
  for (int k = 0; k < pieces; ++k) {
    // One piece in six is a random code point; the rest come from kPieces.
    if (rng() % 6 == 0) {
      // Any valid code point, surrogates excluded.
      char32_t c;
      do {
        c = static_cast<char32_t>(rng() % 0x110000);
      } while (c >= 0xD800 && c <= 0xDFFF);
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    } else {
      // Pieces are joined with nothing between them, so a piece can run into its neighbours.
      text += kPieces[rng() % std::size(kPieces)];
    }
  }
  return text;
}

// The parse is deterministic, a String keeps its text, and every other value
// reads back from its own value text (whole Numbers as Integer).
TEST(ParseCellValueProperty, RandomTextsParseConsistently) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < kRandomTexts; ++i) {
    std::string text = RandomText(rng);
    CellValue v = parse_cell_value(text);
    // Parsing the same text twice must give the same value.
    ASSERT_TRUE(SameValue(parse_cell_value(text), v)) << text;
    switch (value_kind(v)) {
      case ValueKind::kEmpty:
        // Only the empty text parses as the empty value.
        ASSERT_TRUE(text.empty());
        break;
      case ValueKind::kString:
        // A String holds exactly the bytes it was given.
        ASSERT_EQ(std::get<Text>(v).view(), text);
        break;
      case ValueKind::kNumber: {
        // A whole Number that fits int32 reads back as Int and is compared as a number. Any other
        // Number must read back with identical bits.
        CellValue back = parse_cell_value(value_to_text(v));
        double d = std::get<double>(v);
        if (const std::int32_t* n = std::get_if<std::int32_t>(&back)) {
          ASSERT_EQ(static_cast<double>(*n), d) << text;
        } else {
          ASSERT_TRUE(SameValue(back, v)) << text;
        }
        break;
      }
      default:
        // Every other kind of value must parse back from its own text to the same value.
        ASSERT_TRUE(SameValue(parse_cell_value(value_to_text(v)), v)) << text;
        break;
    }
  }
}

}  // namespace
}  // namespace workbook
