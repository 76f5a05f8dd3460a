#include "workbook/letters.h"

#include <charconv>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "workbook/utils.h"

namespace workbook {
namespace {

constexpr std::string_view kCellReferencePattern =
    R"(((\$)?([A-Z]{1,3}))?((\$)?([0-9]+))?)";

// Capture groups of the pattern that carry meaning; the others ("$" markers
// and the enclosing parts) are ignored.
constexpr std::size_t kColumnGroup = 3;
constexpr std::size_t kRowGroup = 6;

}  // namespace

std::string column_letters(std::uint16_t column) {
  // At most four letters: 65535 is "CRXO".
  char buf[4];
  std::size_t pos = sizeof buf;
  unsigned n = column;
  while (n != 0) {
    unsigned d = n - 1;
    buf[--pos] = static_cast<char>('A' + d % 26);
    n = d / 26;
  }
  return std::string(buf + pos, sizeof buf - pos);
}

std::string letter_reference(Coordinate c) {
  std::string out = column_letters(c.column);
  char digits[10];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, c.row);
  (void)ec;  // ten digits always suffice for 32 bits
  out.append(digits, end);
  return out;
}

std::uint16_t letter_to_column_number(std::string_view letters) {
  // Unsigned arithmetic: longer or odd inputs wrap instead of overflowing.
  std::uint32_t column = 0;
  for (char ch : letters) {
    column = column * 26 + static_cast<std::uint32_t>(ch - 'A' + 1);
  }
  return static_cast<std::uint16_t>(column);
}

const Regex& compile_cell_reference_regex() {
  // A function-local static: exactly one thread compiles, concurrent first
  // callers wait, later callers only read.
  static const Regex regex = [] {
    Result<Regex> compiled = Regex::compile(kCellReferencePattern);
    if (!compiled) {
      // The pattern is fixed; reaching this means the engine is broken.
      throw std::logic_error("cell reference pattern failed to compile: " +
                             compiled.error().message);
    }
    return std::move(compiled.value());
  }();
  return regex;
}

std::optional<Coordinate> parse_cell_reference(std::string_view reference) {
  const std::string upper = to_upper(reference);
  // The pattern only ever matches ASCII, from the first character on, so
  // the ASCII prefix gives the same match and is always valid UTF-8 for the
  // engine.
  const std::string_view subject = ascii_prefix(upper);

  std::vector<std::optional<std::string_view>> groups;
  if (!compile_cell_reference_regex().match_groups(subject, groups)) {
    return std::nullopt;
  }
  // Every part of the pattern is optional, so the leftmost match starts at
  // the first character; a match anywhere else would read a reference out of
  // the middle of the text, so refuse it rather than rely on the engine.
  if (groups.empty() || !groups[0] || groups[0]->data() != subject.data()) {
    return std::nullopt;
  }
  if (groups.size() <= kRowGroup || !groups[kColumnGroup] ||
      !groups[kRowGroup]) {
    return std::nullopt;
  }

  const std::string_view digits = *groups[kRowGroup];
  std::uint32_t row = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), row);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;  // above 4294967295
  }
  return Coordinate{row, letter_to_column_number(*groups[kColumnGroup])};
}

}  // namespace workbook
