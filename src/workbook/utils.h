// Text helpers shared by the value parse, the cell references and the
// searches: ASCII tests, full Unicode upper-casing and White_Space trimming.
// All functions are thread-safe.
#ifndef QUORVEL_WORKBOOK_UTILS_H_
#define QUORVEL_WORKBOOK_UTILS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace workbook {

// ASCII: the bytes below 0x80, each a character of its own in UTF-8.

// The longest start of text made of ASCII bytes.
inline std::string_view ascii_prefix(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80) ++n;
  return text.substr(0, n);
}

inline bool is_ascii(std::string_view text) {
  return ascii_prefix(text).size() == text.size();
}

// Whether the code unit is an ASCII letter, of either case.
constexpr bool is_ascii_letter(unsigned c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// The code unit in lower case when it is an ASCII capital; else itself.
constexpr unsigned ascii_lower(unsigned c) {
  return c >= 'A' && c <= 'Z' ? c | 0x20 : c;
}

// Full Unicode upper-casing in the root locale (never the process locale):
// 'ß' becomes "SS", 'ſ' "S". Pure ASCII text takes a fast path without ICU.
// Invalid UTF-8 is upper-cased byte for byte in its ASCII part only.
std::string to_upper(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Decodes one UTF-8 character at text[i]; advances i. Returns U+FFFD and
// advances by one byte on a malformed sequence.
char32_t decode_utf8(std::string_view text, std::size_t& i);

namespace internal {
// trim_white_space, decoding the characters at both ends.
std::string_view trim_white_space_decoding(std::string_view text);
}  // namespace internal

// Whether a text with these first and last bytes has nothing to trim: both
// are ASCII other than white space (a multi-byte character never ends in a
// byte below 0x80).
inline bool has_plain_ends(char front, char back) {
  auto plain = [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return b > 0x20 && b < 0x80;
  };
  return plain(front) && plain(back);
}

// Drops leading and trailing White_Space characters. A text with plain ends
// is returned without decoding: the equality searches trim every text they
// compare.
inline std::string_view trim_white_space(std::string_view text) {
  if (!text.empty() && has_plain_ends(text.front(), text.back())) return text;
  return internal::trim_white_space_decoding(text);
}

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_UTILS_H_
