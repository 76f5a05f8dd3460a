// Column letters (bijective base 26: 1 is A, 27 is AA) and cell references
// such as "B3" or "$B$3".
//
//   column_letters(16384)            -> "XFD"
//   letter_to_column_number("XFD")   -> 16384
//   parse_cell_reference("b3")       -> Coordinate{3, 2}
//   parse_cell_reference("B")        -> nullopt (no row)
#ifndef QUORVEL_WORKBOOK_LETTERS_H_
#define QUORVEL_WORKBOOK_LETTERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/regex.h"
#include "workbook/structs/coordinate.h"

namespace workbook {

// "" for column 0.
std::string column_letters(std::uint16_t column);

// The column letters followed by the row digits: "B3"; "7" for column 0.
std::string letter_reference(Coordinate c);

// letters: one to three of A to Z.
std::uint16_t letter_to_column_number(std::string_view letters);

// The process-wide compiled pattern "((\$)?([A-Z]{1,3}))?((\$)?([0-9]+))?",
// compiled by the first call from any thread.
const Regex& compile_cell_reference_regex();

// The coordinate a reference names, read from its first character after full
// Unicode upper-casing; nullopt when it yields no row or no column.
std::optional<Coordinate> parse_cell_reference(std::string_view reference);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_LETTERS_H_
