#include "workbook/structs/records.h"

namespace workbook {
namespace {

RowDimension& row_record(Sheet& sheet, std::uint32_t row) {
  RowDimension fresh;
  fresh.row_num = row;
  return *sheet.row_dimensions.rows.try_emplace(row, fresh).first->second;
}

ColumnDimension& column_record(Sheet& sheet, std::uint16_t col) {
  ColumnDimension fresh;
  fresh.col_num = col;
  return *sheet.column_dimensions.columns.try_emplace(col, fresh).first->second;
}

const RowDimension* find_row_record(const Sheet& sheet, std::uint32_t row) {
  auto it = sheet.row_dimensions.rows.find(row);
  return it == sheet.row_dimensions.rows.end() ? nullptr : &*it->second;
}

const ColumnDimension* find_column_record(const Sheet& sheet,
                                          std::uint16_t col) {
  auto it = sheet.column_dimensions.columns.find(col);
  return it == sheet.column_dimensions.columns.end() ? nullptr : &*it->second;
}

}  // namespace

void sheet_set_row_height(Sheet& sheet, std::uint32_t row, double height) {
  row_record(sheet, row).height = height;
}

void sheet_set_row_hidden(Sheet& sheet, std::uint32_t row, bool hidden) {
  row_record(sheet, row).hidden = hidden;
}

void sheet_set_column_width(Sheet& sheet, std::uint16_t col, double width) {
  column_record(sheet, col).width = width;
}

void sheet_set_column_hidden(Sheet& sheet, std::uint16_t col, bool hidden) {
  column_record(sheet, col).hidden = hidden;
}

double sheet_row_height(const Sheet& sheet, std::uint32_t row) {
  const RowDimension* r = find_row_record(sheet, row);
  return r ? r->height : sheet.row_dimensions.default_height;
}

bool sheet_row_hidden(const Sheet& sheet, std::uint32_t row) {
  const RowDimension* r = find_row_record(sheet, row);
  return r != nullptr && r->hidden;
}

double sheet_column_width(const Sheet& sheet, std::uint16_t col) {
  const ColumnDimension* c = find_column_record(sheet, col);
  return c ? c->width : sheet.column_dimensions.default_width;
}

bool sheet_column_hidden(const Sheet& sheet, std::uint16_t col) {
  const ColumnDimension* c = find_column_record(sheet, col);
  return c != nullptr && c->hidden;
}

}  // namespace workbook
