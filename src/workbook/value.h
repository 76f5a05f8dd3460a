// Cell values: the six variants, their data_type letters, the parse of a text
// into a value and the value text of a value.
//
// Plain functions on values: no locks, no state. Callers hold the cell's lock
// where a cell is involved.
//
//   parse_cell_value("007")          -> Integer 7
//   parse_cell_value("1e3")          -> Number 1000
//   parse_cell_value("falſe")        -> Bool false (full Unicode upper-casing)
//   parse_cell_value("2024-1-2 3:4:5") -> DateTime 2024-01-02 03:04:05
//   value_to_text(Number 1e21)       -> "1000000000000000000000" (never an exponent)
#ifndef QUORVEL_WORKBOOK_VALUE_H_
#define QUORVEL_WORKBOOK_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace workbook {

// A date (proleptic Gregorian, year -262143 to 262142) and a time of day.
// nanosecond may reach 1,999,999,999: from 1,000,000,000 on it marks a leap
// second, which occurs only with second 59 and reads as second 60.
struct DateTime {
  std::int32_t year = 1970;
  std::uint32_t nanosecond = 0;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

inline constexpr std::int32_t kMinYear = -262143;
inline constexpr std::int32_t kMaxYear = 262142;

// Whether the date exists and the time is a valid time of day (second 0 to
// 59; nanosecond below 2e9, and from 1e9 only with second 59).
bool is_valid_date(std::int32_t year, unsigned month, unsigned day);
bool is_valid_time(unsigned hour, unsigned minute, unsigned second,
                   std::uint32_t nanosecond);

// The variant index is the variant number 0 to 5.
using CellValue = std::variant<std::monostate,  // 0 Empty
                               std::string,     // 1 String
                               double,          // 2 Number
                               std::int32_t,    // 3 Integer
                               bool,            // 4 Bool
                               DateTime>;       // 5 DateTime

enum class ValueKind : std::uint8_t {
  kEmpty = 0,
  kString = 1,
  kNumber = 2,
  kInteger = 3,
  kBool = 4,
  kDateTime = 5,
};

inline ValueKind value_kind(const CellValue& v) {
  return static_cast<ValueKind>(v.index());
}

// "s", "n", "b" or "d": the data_type letter of the value's variant.
std::string_view data_type_letter(const CellValue& v);

// Never fails: what matches no other form is a String.
CellValue parse_cell_value(std::string_view text);

// The value text: "" for Empty, "true"/"false", shortest round-trip digits
// without exponent for Number ("NaN", "inf", "-inf", "-0"), and
// "%Y-%m-%d %H:%M:%S" with a 3, 6 or 9 digit fraction for DateTime.
std::string value_to_text(const CellValue& v);
// Appends the value text to out (no allocation for most values).
void append_value_text(const CellValue& v, std::string& out);

// Appends "YYYY-MM-DD" + sep + "HH:MM:SS[.fff|.ffffff|.fffffffff]".
void append_datetime_text(const DateTime& dt, char sep, std::string& out);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_VALUE_H_
