#include "workbook/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace workbook {

ShortestDigits shortest_digits(double value) {
  ShortestDigits d{};
  d.negative = std::signbit(value);
  double magnitude = std::fabs(value);
  // Shortest scientific form: "d[.ddd]e±XX[X]"; at most 17 digits.
  char buf[32];
  std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const char* p = buf;
  d.digits[d.length++] = *p++;
  if (p < r.ptr && *p == '.') {
    for (++p; p < r.ptr && *p != 'e'; ++p) d.digits[d.length++] = *p;
  }
  // Shortest output never has trailing zeros except for zero itself.
  int exponent = 0;
  if (p < r.ptr && *p == 'e') {
    ++p;
    bool negative_exponent = *p == '-';
    ++p;  // to_chars always writes the exponent's sign
    for (; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative_exponent) exponent = -exponent;
  }
  d.exponent = exponent;
  return d;
}

namespace {

// 2^53: below it every whole float is exactly an integer of at most 16
// digits, and those digits are already the shortest ones that read back.
constexpr double kExactIntegerLimit = 9007199254740992.0;

}  // namespace

void append_plain_decimal(double value, std::string& out) {
  double magnitude = std::fabs(value);
  if (magnitude < kExactIntegerLimit && magnitude == std::trunc(magnitude)) {
    char buf[24];
    char* p = buf;
    if (std::signbit(value)) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf,
                      static_cast<std::int64_t>(magnitude)).ptr;
    out.append(buf, static_cast<std::size_t>(p - buf));
    return;
  }

  ShortestDigits d = shortest_digits(value);
  const int n = d.length;
  const int e = d.exponent;
  // Layout: [-] then one of
  //   e >= n - 1:  digits, (e + 1 - n) zeros            (whole number)
  //   0 <= e < n-1: digits[0..e], ".", digits[e+1..]
  //   e < 0:       "0.", (-e - 1) zeros, digits
  std::size_t size = d.negative ? 1 : 0;
  if (e >= n - 1) {
    size += static_cast<std::size_t>(e + 1);
  } else if (e >= 0) {
    size += static_cast<std::size_t>(n + 1);
  } else {
    size += static_cast<std::size_t>(2 + (-e - 1) + n);
  }
  std::size_t start = out.size();
  out.resize(start + size);
  char* p = out.data() + start;
  if (d.negative) *p++ = '-';
  if (e >= n - 1) {
    std::memcpy(p, d.digits, static_cast<std::size_t>(n));
    std::memset(p + n, '0', static_cast<std::size_t>(e + 1 - n));
  } else if (e >= 0) {
    std::memcpy(p, d.digits, static_cast<std::size_t>(e + 1));
    p[e + 1] = '.';
    std::memcpy(p + e + 2, d.digits + e + 1, static_cast<std::size_t>(n - e - 1));
  } else {
    p[0] = '0';
    p[1] = '.';
    std::memset(p + 2, '0', static_cast<std::size_t>(-e - 1));
    std::memcpy(p + 2 + (-e - 1), d.digits, static_cast<std::size_t>(n));
  }
}

}  // namespace workbook
