// ASCII tests, upper-casing and White_Space trimming.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <string_view>

#include "workbook/utils.h"

namespace workbook {
namespace {

// ascii_prefix keeps every byte before the first one at 0x80 or above, so 0x7F still counts as
// ASCII and a text whose first byte is 0x80 gives an empty prefix. An empty text counts as all
// ASCII.
TEST(Ascii, PrefixStopsAtTheFirstByteFrom0x80) {
  EXPECT_EQ(ascii_prefix("ab\xC3\xA9" "c"), "ab");
  EXPECT_EQ(ascii_prefix("\x7F" "a"), "\x7F" "a");
  EXPECT_EQ(ascii_prefix("\x80"), "");
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii("\x7F"));
  EXPECT_FALSE(is_ascii("a\xFF"));
}

// Every code unit against the letters spelled out: '@', '[', '`' and '{'
// sit next to the letters, and 0xC1 and 0xE1 equal them in their low bits.
TEST(Ascii, LettersAndLowerCaseOfEveryCodeUnit) {
  const std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string_view lower = "abcdefghijklmnopqrstuvwxyz";
  // All 256 byte values are tried, so no byte above 0x7F may count as a letter or be lowered, even
  // where char is signed and holds it as a negative number.
  for (unsigned c = 0; c < 0x100; ++c) {
    const auto ch = static_cast<char>(c);
    // The index into the upper-case row picks the expected lower-case letter, e.g. 'C' is found at
    // 2 and lower[2] is 'c'. Lower-case letters and every other byte are expected back unchanged.
    const std::size_t at = upper.find(ch);
    EXPECT_EQ(is_ascii_letter(c),
              at != std::string_view::npos ||
                  lower.find(ch) != std::string_view::npos)
        << c;
    EXPECT_EQ(ascii_lower(c),
              at == std::string_view::npos
                  ? c
                  : static_cast<unsigned char>(lower[at]))
        << c;
  }
}

struct UpperCase {
  std::string in, out;
};
class ToUpper : public ::testing::TestWithParam<UpperCase> {};

// to_upper maps whole characters, including those whose capital is several letters, so the result
// can be longer than the input.
TEST_P(ToUpper, MapsFully) { EXPECT_EQ(to_upper(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, ToUpper,
    ::testing::Values(UpperCase{"", ""}, UpperCase{"b3", "B3"},
                      UpperCase{"aZ09$_", "AZ09$_"},
                      UpperCase{"\xC3\x9F" "1", "SS1"},                 // ß1
                      UpperCase{"fal\xC5\xBF" "e", "FALSE"},            // falſe
                      UpperCase{"\xEF\xAC\x83", "FFI"},                 // ﬃ
                      UpperCase{"i\xC4\xB1", "II"},                     // iı
                      UpperCase{"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"}  // да
                      ));

TEST(ToUpper, IgnoresTheProcessLocale) {
  // The locale name is copied into a std::string before the next setlocale call can overwrite the
  // text it points to.
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  // The test is skipped where the Turkish locale is not installed. Under that locale a
  // locale-aware upper-casing would give a dotted capital I, so the expected plain 'I' shows that
  // to_upper ignores the C locale.
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP();
  EXPECT_EQ(to_upper("i\xC3\xA9"), "I\xC3\x89");  // ié: no dotted capital I
  std::setlocale(LC_ALL, saved.c_str());
}

struct Trim {
  std::string in, out;
};
class TrimWhiteSpace : public ::testing::TestWithParam<Trim> {};

TEST_P(TrimWhiteSpace, DropsOnlyWhiteSpaceAtTheEnds) {
  EXPECT_EQ(trim_white_space(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimWhiteSpace,
    ::testing::Values(
        Trim{"", ""}, Trim{" \t\n\v\f\r", ""}, Trim{" 42\t", "42"},
        Trim{"a b", "a b"},
        Trim{"\xC2\xA0" "42\xE3\x80\x80", "42"},         // U+00A0, U+3000
        Trim{"\xC2\x85" "x\xE2\x80\xA8", "x"},           // U+0085, U+2028
        Trim{"\xE1\x9A\x80" "x\xE2\x80\x8A", "x"},       // U+1680, U+200A
        Trim{"\xE2\x80\xAF" "x\xE2\x81\x9F", "x"},       // U+202F, U+205F
        Trim{"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},    // U+200B stays
        Trim{"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},    // U+FEFF stays
        Trim{"\xC0\xA0" "x\xC0\xA0", "\xC0\xA0" "x\xC0\xA0"}  // overlong blank
        ));

// Every malformed input gives U+FFFD and moves i forward by exactly one byte, so decoding starts
// again at the next byte instead of skipping the length the lead byte claims.
TEST(DecodeUtf8, RefusesMalformedSequences) {
  for (std::string bad : {"\xC0\xA0", "\xE0\x80\xA0", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\x80",
                          "\xE2\x80"}) {
    std::size_t i = 0;
    EXPECT_EQ(decode_utf8(bad, i), U'\uFFFD') << bad;
    EXPECT_EQ(i, 1u);
  }
  // A well-formed four-byte sequence decodes to its code point and moves i past all four bytes.
  std::string ok = "\xF0\x9F\x98\x80";
  std::size_t i = 0;
  EXPECT_EQ(decode_utf8(ok, i), U'\U0001F600');
  EXPECT_EQ(i, 4u);
}

}  // namespace
}  // namespace workbook
