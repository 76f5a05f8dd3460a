// Parses a handful of texts into cell values and prints their value texts,
// data types and a few cell references.
#include <cstdio>
#include <string>

#include "workbook/letters.h"
#include "workbook/value.h"

int main() {
  // The texts cover negative zero, an exponent, U+017F, "nan", unpadded date fields, a 60th
  // second, a leading space and an empty text.
  const char* texts[] = {"42",         "-0",          "3.0",
                         "1e21",       "0.1",         "TRUE",
                         "falſe",      "nan",         "2024-1-2 3:4:5",
                         "2024-02-29 23:59:60",       " 5",
                         "hello",      ""};
  std::printf("%-24s %-26s %s\n", "text", "value text", "data_type");
  for (const char* t : texts) {
    workbook::CellValue v = workbook::parse_cell_value(t);
    // Quotes make leading spaces and empty texts visible in the table.
    std::string shown = "'";
    shown += t;
    shown += "'";
    std::string text = "'";
    text += workbook::value_to_text(v);
    text += "'";
    std::printf("%-24s %-26s %s\n", shown.c_str(), text.c_str(),
                std::string(workbook::data_type_letter(v)).c_str());
  }
  std::printf("\n");
  // Covers lowercase letters, the last column XFD (16384) at row 1048576, ß (which upper-cases to
  // SS), a reference with no row, which yields nullopt, and four letters.
  const char* refs[] = {"B3", "$AA$10", "xfd1048576", "ß1", "B", "ABCD1"};
  for (const char* r : refs) {
    auto c = workbook::parse_cell_reference(r);
    if (c) {
      // The column is a std::uint16_t, so it is cast to unsigned to match %u.
      std::printf("%-12s -> row %u, column %u (%s)\n", r, c->row,
                  static_cast<unsigned>(c->column),
                  workbook::letter_reference(*c).c_str());
    } else {
      std::printf("%-12s -> no coordinate\n", r);
    }
  }
  return 0;
}
