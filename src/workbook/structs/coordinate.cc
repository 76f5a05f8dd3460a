/*
 * Formats a coordinate as text, e.g. row 3, column 2 gives "Coordinate { row: 3, column: 2 }".
 */
#include "workbook/structs/coordinate.h"

namespace workbook {

std::string format_coordinate(Coordinate c) {
  std::string out = "Coordinate { row: ";
  out += std::to_string(c.row);
  out += ", column: ";
  out += std::to_string(c.column);
  out += " }";
  return out;
}

}  // namespace workbook
