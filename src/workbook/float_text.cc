#include "workbook/float_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace workbook {

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                                   1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
                                   1e18, 1e19, 1e20, 1e21, 1e22};

// 2^53: below it every whole float is an exact integer, and its digits are
// the shortest that read back (a shorter digit string would be another
// integer, also exact).
constexpr double kExactIntegerLimit = 9007199254740992.0;
// 2^50: the scaled values of the short-decimal path stay below it.
constexpr double kScaledLimit = 1125899906842624.0;

// Writes the digits of m without trailing zeros; returns the count of
// digits m has in all.
int set_integer_digits(ShortestDigits& d, std::uint64_t m) {
  int zeros = 0;
  if (m != 0) {
    // m < 2^53 has at most 15 trailing zeros: strip them in halving steps.
    if (m % 100000000 == 0) { m /= 100000000; zeros += 8; }
    if (m % 10000 == 0) { m /= 10000; zeros += 4; }
    if (m % 100 == 0) { m /= 100; zeros += 2; }
    if (m % 10 == 0) { m /= 10; zeros += 1; }
  }
  char* end = std::to_chars(d.digits, d.digits + sizeof d.digits, m).ptr;
  d.length = static_cast<int>(end - d.digits);
  return d.length + zeros;
}

// Short decimals such as 3.25 or 0.1, the common case in sheets, without
// the general algorithm. Let k be such that P = |v| * 10^k has 14 or 15
// digits before the point, and m the integer nearest to P. m / 10^k is one
// correctly rounded division of two exact values, so it equals |v| exactly
// when the text of m * 10^-k reads back to |v|; then m without its trailing
// zeros gives the shortest digits:
// - P stays below 2^50, so the round-trip interval of |v|, scaled by 10^k,
//   is narrower than a quarter: at most one integer lies in it, and the
//   product's own rounding cannot move the nearest integer off it;
// - v is not a power of two, so that interval is centred on P;
// - every decimal with at most k fraction digits is an integer at this
//   scale, so a shorter one that read back would be that same integer.
// Values whose shortest form has more digits go to the general algorithm.
bool short_decimal(double magnitude, ShortestDigits& d) {
  if (!(magnitude >= 1e-6 && magnitude < 1e14)) return false;
  std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
  if ((bits & 0x000FFFFFFFFFFFFFull) == 0) return false;  // a power of two
  // floor(log10(2^b)) for the binary exponent b; 2^b <= |v| < 2^(b+1).
  int b = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  int e = (b * 1233) >> 12;
  int k = 13 - e;
  if (k < 0 || k > 22) return false;
  double scaled = magnitude * kPowersOfTen[k];
  if (scaled >= kScaledLimit) return false;
  std::int64_t mi = static_cast<std::int64_t>(scaled + 0.5);
  double m = static_cast<double>(mi);
  // When m reads back, |scaled - m| is within 2^-52 of scaled (half an ulp
  // of |v| plus the product's rounding): a cheap test before the division.
  if (std::fabs(scaled - m) > scaled * 0x1p-51 || m / kPowersOfTen[k] != magnitude) {
    return false;
  }
  int total = set_integer_digits(d, static_cast<std::uint64_t>(mi));
  d.exponent = total - 1 - k;
  return true;
}

}  // namespace

ShortestDigits shortest_digits(double value) {
  ShortestDigits d{};
  d.negative = std::signbit(value);
  double magnitude = std::fabs(value);
  if (magnitude < kExactIntegerLimit && magnitude == std::trunc(magnitude)) {
    d.exponent = set_integer_digits(d, static_cast<std::uint64_t>(magnitude)) - 1;
    return d;
  }
  if (short_decimal(magnitude, d)) return d;

  // Shortest scientific form: "d[.ddd]e±XX[X]"; at most 17 digits, no
  // trailing zeros.
  char buf[32];
  std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const char* p = buf;
  d.digits[d.length++] = *p++;
  if (p < r.ptr && *p == '.') {
    for (++p; p < r.ptr && *p != 'e'; ++p) d.digits[d.length++] = *p;
  }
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

void append_plain_decimal(double value, std::string& out) {
  double magnitude = std::fabs(value);
  if (magnitude < kExactIntegerLimit && magnitude == std::trunc(magnitude)) {
    char buf[24];
    char* p = buf;
    if (std::signbit(value)) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, static_cast<std::uint64_t>(magnitude)).ptr;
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
