// STUB: replaced by the letters work.
#include "workbook/letters.h"
namespace workbook {
std::string column_letters(std::uint16_t) { return ""; }
std::string letter_reference(Coordinate c) { return std::to_string(c.row); }
std::uint16_t letter_to_column_number(std::string_view) { return 0; }
std::optional<Coordinate> parse_cell_reference(std::string_view) { return std::nullopt; }
}  // namespace workbook
