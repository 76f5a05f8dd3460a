#include "workbook/structs/records.h"

#include <utility>

namespace workbook {
namespace {

// The record of key in records, made from fresh (fresh.*number = key) when
// the key has none.
template <typename Records, typename Key, typename Record>
Record& made(Records& records, Key key, Record fresh, Key Record::*number) {
  fresh.*number = key;
  return *records.try_emplace(key, std::move(fresh)).first->second;
}

// A copy of the record of key, or fallback.
template <typename Records, typename Key, typename Record>
Record found_or(const Records& records, Key key, Record fallback) {
  auto it = records.find(key);
  return it == records.end() ? fallback : *it->second;
}

}  // namespace

RowDimension& sheet_row_record(Sheet& sheet, std::uint32_t row) {
  return made(sheet.row_dimensions.rows, row, RowDimension{},
              &RowDimension::row_num);
}

ColumnDimension& sheet_column_record(Sheet& sheet, std::uint16_t col) {
  return made(sheet.column_dimensions.columns, col, ColumnDimension{},
              &ColumnDimension::col_num);
}

RowDimension sheet_row_or_default(const Sheet& sheet, std::uint32_t row) {
  RowDimension fallback;
  fallback.height = sheet.row_dimensions.default_height;
  return found_or(sheet.row_dimensions.rows, row, fallback);
}

ColumnDimension sheet_column_or_default(const Sheet& sheet,
                                        std::uint16_t col) {
  ColumnDimension fallback;
  fallback.width = sheet.column_dimensions.default_width;
  return found_or(sheet.column_dimensions.columns, col, fallback);
}

}  // namespace workbook
