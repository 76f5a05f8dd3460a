// Row and column records: made with their starting values and the key as
// their number on first use, read as the sheet's defaults without one.
#include "workbook/structs/records.h"

#include <gtest/gtest.h>

namespace workbook {
namespace {

TEST(Records, MadeOnFirstUseWithStartingValues) {
  Sheet sheet;
  RowDimension& row = sheet_row_record(sheet, 7);
  EXPECT_EQ(row.row_num, 7u);
  EXPECT_EQ(row.height, kDefaultRowHeight);
  EXPECT_FALSE(row.hidden);
  row.hidden = true;
  // The second call finds the same record: nothing else changes.
  sheet_row_record(sheet, 7).height = 3.5;
  EXPECT_TRUE(sheet_row_or_default(sheet, 7).hidden);
  EXPECT_EQ(sheet_row_or_default(sheet, 7).height, 3.5);
  EXPECT_EQ(sheet.row_dimensions.rows.size(), 1u);

  ColumnDimension& col = sheet_column_record(sheet, 65535);
  EXPECT_EQ(col.col_num, 65535u);
  EXPECT_EQ(col.width, kDefaultColumnWidth);
  EXPECT_EQ(sheet.column_dimensions.columns.size(), 1u);
}

TEST(Records, ReadingAKeyWithoutARecordMakesNone) {
  Sheet sheet;
  sheet.row_dimensions.default_height = 11.0;
  sheet.column_dimensions.default_width = 9.0;
  EXPECT_EQ(sheet_row_or_default(sheet, 3).height, 11.0);
  EXPECT_FALSE(sheet_row_or_default(sheet, 3).hidden);
  EXPECT_EQ(sheet_column_or_default(sheet, 3).width, 9.0);
  EXPECT_FALSE(sheet_column_or_default(sheet, 3).hidden);
  EXPECT_TRUE(sheet.row_dimensions.rows.empty());
  EXPECT_TRUE(sheet.column_dimensions.columns.empty());
  // A record made before the default changed keeps its own size.
  sheet_row_record(sheet, 4);
  sheet.row_dimensions.default_height = 1.0;
  EXPECT_EQ(sheet_row_or_default(sheet, 4).height, kDefaultRowHeight);
}

}  // namespace
}  // namespace workbook
