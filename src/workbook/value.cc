#include "workbook/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "workbook/float_text.h"
#include "workbook/utils.h"

namespace workbook {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_leap_year(std::int32_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

unsigned days_in_month(std::int32_t year, unsigned month) {
  static constexpr unsigned char kDays[12] = {31, 28, 31, 30, 31, 30,
                                              31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29u : kDays[month - 1];
}

// Compares ASCII letters without case; lower is in lower case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<char>(text[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------- Bool

enum class BoolText { kNone, kFalse, kTrue };

// Upper-casing is done per character, and among non-ASCII characters only
// 'ſ' (U+017F, upper case "S") maps onto a piece of "TRUE" or "FALSE" ('ı'
// gives "I", the ligatures "FF", "FI", "FL", "ST" and so on; the exhaustive
// test over all code points guards this). So a text that upper-cases to one
// of the two words has 4 to 6 bytes and starts with an ASCII t or f; anything
// else is rejected here without upper-casing it.
BoolText bool_text(std::string_view text) {
  if (text.size() < 4 || text.size() > 6) return BoolText::kNone;
  char first = static_cast<char>(text[0] | 0x20);
  if (first != 't' && first != 'f') return BoolText::kNone;
  if (is_ascii(text)) {
    // What to_upper does for ASCII, without building the upper-cased text.
    if (equals_ignoring_ascii_case(text, "true")) return BoolText::kTrue;
    if (equals_ignoring_ascii_case(text, "false")) return BoolText::kFalse;
    return BoolText::kNone;
  }
  std::string upper = to_upper(text);
  if (upper == "TRUE") return BoolText::kTrue;
  if (upper == "FALSE") return BoolText::kFalse;
  return BoolText::kNone;
}

// ---------------------------------------------------------------- Integer

// [+-]?[0-9]+ with a value in the signed 32-bit range.
bool parse_int32(std::string_view text, std::int32_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return false;
  const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
  std::uint32_t v = 0;
  for (; i < text.size(); ++i) {
    unsigned d = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (d > 9) return false;
    // v * 10 + d > limit, without overflowing.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = negative ? static_cast<std::int32_t>(0u - v) : static_cast<std::int32_t>(v);
  return true;
}

// ---------------------------------------------------------------- Number

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?  or
// [+-]? (inf | infinity | nan) in any case; correctly rounded.
//
// std::from_chars alone would not do: it refuses a leading "+" and accepts
// more ("nan(...)", a mantissa followed by garbage), so the exact form is
// checked first and from_chars only converts it.
bool parse_number(std::string_view text, double& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;

  const char first = static_cast<char>(text[0] | 0x20);
  if (first == 'i' || first == 'n') {
    double v;
    if (equals_ignoring_ascii_case(text, "inf") ||
        equals_ignoring_ascii_case(text, "infinity")) {
      v = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_ascii_case(text, "nan")) {
      v = std::numeric_limits<double>::quiet_NaN();
    } else {
      return false;
    }
    out = negative ? -v : v;
    return true;
  }

  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && is_digit(text[i])) ++i;
  const std::size_t integer_digits = i;
  std::size_t fraction_digits = 0;
  if (i < n && text[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < n && is_digit(text[i])) ++i;
    fraction_digits = i - start;
  }
  if (integer_digits + fraction_digits == 0) return false;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < n && (text[i] | 0x20) == 'e') {
    ++i;
    bool negative_exponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negative_exponent = text[i] == '-';
      ++i;
    }
    std::size_t start = i;
    for (; i < n && is_digit(text[i]); ++i) {
      // Saturate: far beyond any float's range either way.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == start) return false;
    if (negative_exponent) exponent = -exponent;
  }
  if (i != n) return false;

  double v = 0;
  std::from_chars_result r =
      std::from_chars(text.data(), text.data() + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v unchanged here. Decide by the decimal exponent of
    // the first non-zero digit: a result out of range lies beyond 1e308 or
    // below 1e-324, so its sign tells overflow from underflow.
    std::int64_t first_digit_exponent = 0;
    std::size_t k = 0;
    while (k < mantissa_end && (text[k] == '0' || text[k] == '.')) ++k;
    if (k < integer_digits) {
      first_digit_exponent = static_cast<std::int64_t>(integer_digits - k) - 1;
    } else {
      // k indexes the fraction: the point sits at integer_digits.
      first_digit_exponent = -static_cast<std::int64_t>(k - integer_digits);
    }
    v = first_digit_exponent + exponent >= 0
            ? std::numeric_limits<double>::infinity()
            : 0.0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + n) {
    return false;  // not reached for a checked form
  }
  out = negative ? -v : v;
  return true;
}

// ---------------------------------------------------------------- DateTime

// Reads "%Y-%m-%d %H:%M:%S": white space (Unicode White_Space) may precede
// each number, the blank between date and time matches any run of white
// space or none, second 60 is a leap second, and nothing may follow.
class DateTimeReader {
 public:
  explicit DateTimeReader(std::string_view text) : text_(text) {}

  bool read(DateTime& out) {
    std::int32_t year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_year(year) || !expect('-') || !read_field(month) ||
        !expect('-') || !read_field(day) || !read_field(hour) ||
        !expect(':') || !read_field(minute) || !expect(':') ||
        !read_field(second) || pos_ != text_.size()) {
      return false;
    }
    if (!is_valid_date(year, month, day) || hour > 23 || minute > 59 ||
        second > 60) {
      return false;
    }
    out.year = year;
    out.month = static_cast<std::uint8_t>(month);
    out.day = static_cast<std::uint8_t>(day);
    out.hour = static_cast<std::uint8_t>(hour);
    out.minute = static_cast<std::uint8_t>(minute);
    if (second == 60) {
      out.second = 59;
      out.nanosecond = kNanosPerSecond;
    } else {
      out.second = static_cast<std::uint8_t>(second);
      out.nanosecond = 0;
    }
    return true;
  }

 private:
  void skip_white_space() {
    while (pos_ < text_.size()) {
      unsigned char b = static_cast<unsigned char>(text_[pos_]);
      if (b < 0x80) {
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
          ++pos_;
          continue;
        }
        return;
      }
      std::size_t next = pos_;
      char32_t c = decode_utf8(text_, next);
      // Only the shortest encoding counts: an overlong form of a blank is no
      // blank.
      std::size_t length = next - pos_;
      std::size_t expected = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (length != expected || !is_white_space(c)) return;
      pos_ = next;
    }
  }

  bool expect(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // One or two digits after optional white space.
  bool read_field(unsigned& out) {
    skip_white_space();
    std::size_t start = pos_;
    unsigned v = 0;
    while (pos_ < text_.size() && pos_ - start < 2 && is_digit(text_[pos_])) {
      v = v * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
    }
    out = v;
    return pos_ != start;
  }

  // A sign and any number of digits, or one to four digits without sign.
  bool read_year(std::int32_t& out) {
    skip_white_space();
    bool negative = false;
    bool has_sign = pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-');
    if (has_sign) {
      negative = text_[pos_] == '-';
      ++pos_;
    }
    std::size_t start = pos_;
    std::int64_t v = 0;
    while (pos_ < text_.size() && (has_sign || pos_ - start < 4) &&
           is_digit(text_[pos_])) {
      // Saturate well beyond the year range; the range check rejects it.
      if (v < 10'000'000) v = v * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start) return false;
    if (negative) v = -v;
    if (v < kMinYear || v > kMaxYear) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------- printing

// Writes v in at least `width` digits, zero-padded.
char* put_padded(char* p, std::uint32_t v, int width) {
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

char* put2(char* p, unsigned v) {
  if (v > 99) return put_padded(p, v, 2);
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

void append_number_text(double v, std::string& out) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    append_plain_decimal(v, out);
  }
}

}  // namespace

bool is_valid_date(std::int32_t year, unsigned month, unsigned day) {
  return year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12 &&
         day >= 1 && day <= days_in_month(year, month);
}

bool is_valid_time(unsigned hour, unsigned minute, unsigned second,
                   std::uint32_t nanosecond) {
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (nanosecond >= 2 * kNanosPerSecond) return false;
  return nanosecond < kNanosPerSecond || second == 59;
}

std::string_view data_type_letter(const CellValue& v) {
  static constexpr std::string_view kLetters[] = {"s", "s", "n", "n", "b", "d"};
  return kLetters[v.index()];
}

CellValue parse_cell_value(std::string_view text) {
  if (text.empty()) return CellValue{};
  switch (bool_text(text)) {
    case BoolText::kTrue:
      return CellValue{true};
    case BoolText::kFalse:
      return CellValue{false};
    case BoolText::kNone:
      break;
  }
  std::int32_t integer;
  if (parse_int32(text, integer)) return CellValue{integer};
  double number;
  if (parse_number(text, number)) return CellValue{number};
  DateTime dt;
  if (DateTimeReader(text).read(dt)) return CellValue{dt};
  return CellValue{std::in_place_type<Text>, text};
}

std::string value_to_text(const CellValue& v) {
  if (const auto* s = std::get_if<Text>(&v)) return std::string(s->view());
  std::string out;
  append_value_text(v, out);
  return out;
}

void append_value_text(const CellValue& v, std::string& out) {
  switch (value_kind(v)) {
    case ValueKind::kEmpty:
      return;
    case ValueKind::kString:
      out += std::get_if<Text>(&v)->view();
      return;
    case ValueKind::kNumber:
      append_number_text(*std::get_if<double>(&v), out);
      return;
    case ValueKind::kInteger: {
      char buf[12];
      char* end = std::to_chars(buf, buf + sizeof buf, *std::get_if<std::int32_t>(&v)).ptr;
      out.append(buf, static_cast<std::size_t>(end - buf));
      return;
    }
    case ValueKind::kBool:
      out += *std::get_if<bool>(&v) ? "true" : "false";
      return;
    case ValueKind::kDateTime:
      append_datetime_text(*std::get_if<DateTime>(&v), ' ', out);
      return;
  }
}

void append_datetime_text(const DateTime& dt, char sep, std::string& out) {
  // Longest: "-262143-12-31 23:59:60.123456789" is 32 characters.
  char buf[48];
  char* p = buf;
  if (dt.year >= 0 && dt.year <= 9999) {
    p = put_padded(p, static_cast<std::uint32_t>(dt.year), 4);
  } else {
    *p++ = dt.year < 0 ? '-' : '+';
    std::uint32_t magnitude = dt.year < 0 ? 0u - static_cast<std::uint32_t>(dt.year)
                                          : static_cast<std::uint32_t>(dt.year);
    p = put_padded(p, magnitude, 4);
  }
  *p++ = '-';
  p = put2(p, dt.month);
  *p++ = '-';
  p = put2(p, dt.day);
  *p++ = sep;
  p = put2(p, dt.hour);
  *p++ = ':';
  p = put2(p, dt.minute);
  *p++ = ':';
  // A count from 1e9 on is a leap second: second 60 and the rest as fraction.
  const bool leap = dt.nanosecond >= kNanosPerSecond;
  p = put2(p, leap ? 60u : dt.second);
  const std::uint32_t fraction = dt.nanosecond % kNanosPerSecond;
  if (fraction != 0) {
    *p++ = '.';
    if (fraction % 1'000'000 == 0) {
      p = put_padded(p, fraction / 1'000'000, 3);
    } else if (fraction % 1'000 == 0) {
      p = put_padded(p, fraction / 1'000, 6);
    } else {
      p = put_padded(p, fraction, 9);
    }
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace workbook
