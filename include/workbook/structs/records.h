// A sheet's row and column records: the record of a key is made with its
// starting values (RowDimension / ColumnDimension defaults, the key as its
// number) the first time a setter asks for it; a key without a record reads
// as the sheet's defaults (default_height or default_width, not hidden).
//
//   WriteLock<Sheet> w(sheet);
//   sheet_row_record(*w, 3).height = 40.0;
//   sheet_row_or_default(*w, 3).height  -> 40.0
//   sheet_row_or_default(*w, 4).height  -> w->row_dimensions.default_height
#ifndef QUORVEL_WORKBOOK_STRUCTS_RECORDS_H_
#define QUORVEL_WORKBOOK_STRUCTS_RECORDS_H_

#include <cstdint>

#include "workbook/structs/sheet.h"

namespace workbook {

// The record of the key, made first when it has none.
// REQUIRES: the sheet's write lock is held.
RowDimension& sheet_row_record(Sheet& sheet, std::uint32_t row);
ColumnDimension& sheet_column_record(Sheet& sheet, std::uint16_t col);

// A copy of the record of the key, or, when it has none, a record of the
// sheet's defaults.
// REQUIRES: the sheet's read lock is held.
RowDimension sheet_row_or_default(const Sheet& sheet, std::uint32_t row);
ColumnDimension sheet_column_or_default(const Sheet& sheet, std::uint16_t col);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_STRUCTS_RECORDS_H_
