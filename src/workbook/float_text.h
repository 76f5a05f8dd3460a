// Shortest round-trip decimal digits of a 64-bit float, the common ground of
// the value text and the JSON writer, which lay the digits out differently.
// Pure functions; safe from any thread.
//
//   ShortestDigits d = shortest_digits(1234.5);
//   // d.view() == "12345", d.exponent == 3, d.negative == false
//   shortest_digits(1e21)   -> "1",  exponent 21
//   shortest_digits(5e-324) -> "5",  exponent -324
//   shortest_digits(-0.0)   -> "0",  exponent 0, negative
#ifndef QUORVEL_WORKBOOK_FLOAT_TEXT_H_
#define QUORVEL_WORKBOOK_FLOAT_TEXT_H_

#include <string>
#include <string_view>

namespace workbook {

// The value is (negative ? -1 : 1) * d.ddd * 10^exponent, where d.ddd are the
// `length` digits: the fewest that read back to the same float, the one
// nearest the exact value among equally short ones, without trailing zeros.
struct ShortestDigits {
  char digits[17];
  int length;
  int exponent;  // decimal exponent of the first digit
  bool negative;  // the sign bit

  std::string_view view() const {
    return std::string_view(digits, static_cast<std::size_t>(length));
  }
};

// REQUIRES: value is finite (zero gives the single digit "0").
ShortestDigits shortest_digits(double value);

// Appends the finite value in plain positional form, never with an exponent:
// "-" when negative (also for -0), no point on whole numbers, "0." before a
// fraction below one. 1e21 gives 22 characters, 5e-324 "0." + 323 zeros + "5".
// REQUIRES: value is finite.
void append_plain_decimal(double value, std::string& out);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_FLOAT_TEXT_H_
