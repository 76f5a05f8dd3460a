#include "workbook/column_scan.h"

#include "workbook/shared.h"

namespace workbook::internal {

SheetColumn current_column(const Sheet& sheet) {
  SheetColumn out{sheet.walk.view(sheet.cells.map), sheet.walk.column()};
  if (out.column && !out.column->current(out.walk.serial)) {
    sheet.walk.drop_column(out.column.get());
    out.column.reset();
  }
  return out;
}

bool worth_building(const Sheet& sheet, const SheetColumn& sc) {
  return sheet.walk.note_search(
      sc.walk.serial, internal::cell_writes.load(std::memory_order_acquire));
}

}  // namespace workbook::internal
