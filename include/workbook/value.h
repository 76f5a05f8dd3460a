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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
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

// The text of a String value: any bytes, held in 16 bytes. Up to 15 bytes
// sit in the object itself; a longer text lives in one allocation holding its
// length and bytes, and the object keeps copies of its first and last bytes,
// so that a scan testing a text's ends reads no other memory. Reads go
// through view(). A value type, like std::string: copies are deep, a
// moved-from Text is empty.
//
//   Text t("item 7");           // in place, no allocation
//   std::string_view v = t;     // "item 7"
class Text {
 public:
  Text() noexcept { bytes_[kLast] = 0; }
  Text(std::string_view text) { assign(text); }  // NOLINT: a text converts
  Text(const std::string& text) : Text(std::string_view(text)) {}  // NOLINT
  Text(const char* text) : Text(std::string_view(text)) {}         // NOLINT
  Text(const Text& other) { assign(other.view()); }
  Text(Text&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kLast] = 0;
  }
  Text& operator=(const Text& other) {
    if (this != &other) *this = Text(other);
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.bytes_[kLast] = 0;
    }
    return *this;
  }
  ~Text() { release(); }

  std::string_view view() const noexcept {
    if (!on_heap()) {
      return {bytes_, static_cast<unsigned char>(bytes_[kLast])};
    }
    const char* block = heap_block();
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    return {block + sizeof(std::size_t), size};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }

  // The most bytes a text holds in the object itself.
  static constexpr std::size_t kInline = 15;
  // Whether the text is longer than kInline bytes.
  bool is_long() const noexcept { return on_heap(); }
  // The first and last bytes of a text that is not empty; neither reads a
  // long text's allocation.
  char front() const noexcept { return bytes_[on_heap() ? kFront : 0]; }
  char back() const noexcept {
    return on_heap() ? bytes_[kBack]
                     : bytes_[static_cast<unsigned char>(bytes_[kLast]) - 1];
  }

  friend bool operator==(const Text& a, const Text& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const Text& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  static constexpr std::size_t kLast = 15;
  // A long text's end bytes, after its allocation's address.
  static constexpr std::size_t kFront = 8;
  static constexpr std::size_t kBack = 9;
  static_assert(sizeof(char*) <= kFront);
  static constexpr char kHeap = static_cast<char>(0xff);

  bool on_heap() const noexcept { return bytes_[kLast] == kHeap; }
  char* heap_block() const noexcept {
    char* block;
    std::memcpy(&block, bytes_, sizeof block);
    return block;
  }
  void assign(std::string_view text) {
    if (text.size() <= kInline) {
      if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
      bytes_[kLast] = static_cast<char>(text.size());
      return;
    }
    const std::size_t size = text.size();
    char* block = new char[sizeof(std::size_t) + size];
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof(std::size_t), text.data(), size);
    std::memcpy(bytes_, &block, sizeof block);
    bytes_[kFront] = text.front();
    bytes_[kBack] = text.back();
    bytes_[kLast] = kHeap;
  }
  void release() noexcept {
    if (on_heap()) delete[] heap_block();
  }

  alignas(void*) char bytes_[16];
};

// The variant index is the variant number 0 to 5.
using CellValue = std::variant<std::monostate,  // 0 Empty
                               Text,            // 1 String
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
