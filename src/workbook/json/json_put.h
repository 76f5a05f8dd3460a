// Stores of JSON tokens at a position with room enough: literals, integers,
// booleans, numbers and escaped strings, for the JSON writer (json.cc),
// which asks its buffer (json_output.h) for the room first:
//
//   char* p = out.room(string_room(text));
//   out.commit(put_string(p, text, out.tally()));
//
// Strings: the quotation mark, the backslash and the control bytes are
// escaped (\" \\ \b \t \n \f \r, else \u00XX); every other byte is copied
// as it is. They are scanned eight bytes at a time.
//
// Internal to the JSON writer. Each function is safe to call from any
// thread on memory of its own.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_PUT_H_
#define QUORVEL_WORKBOOK_JSON_JSON_PUT_H_

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "workbook/float_text.h"
#include "workbook/json/json_memory.h"

namespace workbook::internal {

// SECTION: literals, integers, booleans and numbers

template <std::size_t N>
inline char* put(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + (N - 1);
}

inline char* put_text(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

template <typename Int>
inline char* put_integer(char* p, Int value) {
  return std::to_chars(p, p + 24, value).ptr;  // 24 hold any 64-bit integer
}

inline char* put_bool(char* p, bool value) {
  return value ? put(p, "true") : put(p, "false");
}

// At most 25 characters: "-", 17 digits, ".", "e-324" or the plain forms.
inline constexpr std::size_t kNumberRoom = 32;

inline char* put_number(char* p, double value) {
  if (!std::isfinite(value)) return put(p, "null");
  const ShortestDigits d = shortest_digits(value);
  if (d.negative) *p++ = '-';
  if (value == 0) return put(p, "0.0");

  const int count = d.length;
  const int exp = d.exponent;
  const char* digits = d.digits;
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      p = put(p, "0.");
      std::memset(p, '0', static_cast<std::size_t>(-exp - 1));
      p += -exp - 1;
      return put_text(p, d.view());
    }
    if (exp >= count - 1) {
      p = put_text(p, d.view());
      std::memset(p, '0', static_cast<std::size_t>(exp + 1 - count));
      p += exp + 1 - count;
      return put(p, ".0");
    }
    const auto whole = static_cast<std::size_t>(exp + 1);
    std::memcpy(p, digits, whole);
    p += whole;
    *p++ = '.';
    return put_text(p, d.view().substr(whole));
  }
  *p++ = digits[0];
  if (count > 1) {
    *p++ = '.';
    p = put_text(p, d.view().substr(1));
  }
  p = exp < 0 ? put(p, "e-") : put(p, "e+");
  return put_integer(p, exp < 0 ? -exp : exp);
}

// SECTION: strings

// Quotation mark, backslash and the control bytes are escaped; every other
// byte (0x7F, '/', each byte of a non-ASCII character) is copied as it is.
inline char* put_escape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  p[0] = '\\';
  switch (c) {
    case '"': p[1] = '"'; return p + 2;
    case '\\': p[1] = '\\'; return p + 2;
    case '\b': p[1] = 'b'; return p + 2;
    case '\t': p[1] = 't'; return p + 2;
    case '\n': p[1] = 'n'; return p + 2;
    case '\f': p[1] = 'f'; return p + 2;
    case '\r': p[1] = 'r'; return p + 2;
    default:
      p = put(p, "\\u00");
      p[0] = kHex[c >> 4];
      p[1] = kHex[c & 0xF];
      return p + 2;
  }
}

inline bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Eight bytes at once, little-endian: the high bit of each byte that needs
// escaping is set, and no bit below the lowest such byte. (A subtraction
// borrows only out of a byte that is itself below the subtrahend, so bits
// above a true byte may be set falsely, never bits below it.)
inline std::uint64_t escape_bits(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash)) &
         kHighBits;
}

// Every byte that needs escaping is counted, some others may be: an upper
// bound for the room of a long text.
inline std::size_t count_escapes(std::string_view text) {
  std::size_t count = 0;
  const char* s = text.data();
  std::size_t n = text.size();
  for (; n >= 8; s += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    count += static_cast<std::size_t>(std::popcount(escape_bits(w)));
  }
  for (; n > 0; ++s, --n) count += needs_escape(static_cast<unsigned char>(*s));
  return count;
}

// Room for a text: its quotes, up to six bytes for each escaped byte, and a
// word of slack for the copy eight bytes at a time. Long texts are counted
// instead of assuming the worst, so that room stays near their size.
inline constexpr std::size_t kCountFrom = 4096;

inline std::size_t string_room(std::string_view text) {
  const std::size_t n = text.size();
  if (n <= kCountFrom) return 6 * n + 10;
  const std::size_t escapes = count_escapes(text);
  if (escapes > (kMaxSize - 10 - n) / 5) return kMaxSize;
  return n + 5 * escapes + 10;
}

inline std::uint64_t load_word(const char* s) {
  std::uint64_t w;
  std::memcpy(&w, s, 8);
  return w;
}

// The n < 8 bytes at s as the low bytes of a word (little-endian), zero
// above; two or three loads instead of a copy of variable length. Where
// the loads overlap they carry the same bytes.
inline std::uint64_t load_short(const char* s, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, s, 4);
    std::memcpy(&high, s + n - 4, 4);
    return low | (std::uint64_t{high} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  auto byte = [s](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
  };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// REQUIRES: string_room(text) bytes of room at p.
inline char* put_string(char* p, std::string_view text, std::uint64_t& seen) {
  *p++ = '"';
  const char* s = text.data();
  std::size_t n = text.size();
  if constexpr (kLittleEndian) {
    while (n > 0) {
      const std::size_t take = n < 8 ? n : 8;
      const std::uint64_t w = take == 8 ? load_word(s) : load_short(s, take);
      std::uint64_t bits = escape_bits(w);
      if (take < 8) {
        // The zero padding would read as control bytes.
        bits &= (std::uint64_t{1} << (8 * take)) - 1;
      }
      seen |= w;
      std::memcpy(p, &w, 8);  // the slack in the room allows the whole word
      if (bits == 0) {
        p += take;
        s += take;
        n -= take;
        continue;
      }
      const auto clean =
          static_cast<std::size_t>(std::countr_zero(bits) / 8);
      p = put_escape(p + clean, static_cast<unsigned char>(s[clean]));
      s += clean + 1;
      n -= clean + 1;
    }
  } else {
    for (; n > 0; ++s, --n) {
      const auto c = static_cast<unsigned char>(*s);
      seen |= c;
      if (needs_escape(c)) {
        p = put_escape(p, c);
      } else {
        *p++ = static_cast<char>(c);
      }
    }
  }
  *p++ = '"';
  return p;
}

// What the writer learns of the bytes of its texts on the way: whether any
// is above 0x7F and, over the texts that have such bytes, how many are
// continuation bytes and the largest lead byte. For valid UTF-8 that gives
// the text's length in characters and the width of its widest one without
// another pass over the text.
struct TextTally {
  std::uint64_t seen = 0;  // every byte or-ed in, a word at a time
  std::size_t continuations = 0;
  unsigned widest_lead = 0;  // 0 when there is no byte above 0xBF
};

inline void tally_wide(std::string_view text, TextTally& tally) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0xC0) {
      if (c > tally.widest_lead) tally.widest_lead = c;
    } else if (c >= 0x80) {
      ++tally.continuations;
    }
  }
}

// REQUIRES: string_room(text) bytes of room at p.
inline char* put_string(char* p, std::string_view text, TextTally& tally) {
  std::uint64_t seen = 0;
  p = put_string(p, text, seen);
  tally.seen |= seen;
  if ((seen & kHighBits) != 0) tally_wide(text, tally);
  return p;
}

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_JSON_JSON_PUT_H_
