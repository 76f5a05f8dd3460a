// A sheet's row and column records: a setter makes the record with its
// starting values (RowDimension / ColumnDimension defaults, the key as its
// number) when the key has none, and changes one field; a getter falls back
// on the sheet's defaults (default_height, default_width, not hidden) when
// the key has no record.
//
//   WriteLock<Sheet> w(sheet);
//   sheet_set_row_height(*w, 3, 40.0);
//   sheet_row_height(*w, 3)  -> 40.0
//   sheet_row_height(*w, 4)  -> w->row_dimensions.default_height
#ifndef QUORVEL_WORKBOOK_STRUCTS_RECORDS_H_
#define QUORVEL_WORKBOOK_STRUCTS_RECORDS_H_

#include <cstdint>

#include "workbook/structs/sheet.h"

namespace workbook {

// REQUIRES: the sheet's write lock is held.
void sheet_set_row_height(Sheet& sheet, std::uint32_t row, double height);
void sheet_set_row_hidden(Sheet& sheet, std::uint32_t row, bool hidden);
void sheet_set_column_width(Sheet& sheet, std::uint16_t col, double width);
void sheet_set_column_hidden(Sheet& sheet, std::uint16_t col, bool hidden);

// REQUIRES: the sheet's read lock is held.
double sheet_row_height(const Sheet& sheet, std::uint32_t row);
bool sheet_row_hidden(const Sheet& sheet, std::uint32_t row);
double sheet_column_width(const Sheet& sheet, std::uint16_t col);
bool sheet_column_hidden(const Sheet& sheet, std::uint16_t col);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_STRUCTS_RECORDS_H_
