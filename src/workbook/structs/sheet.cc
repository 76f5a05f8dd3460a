/*
 * Makes sheets and cell maps, fills cache slots, and adds, copies or finds sheets in a book's
 * sheet list. Each new sheet is moved into its own Shared holder and appended. A copy is cloned
 * under the source's read lock, then renamed under its own write lock before it is appended. A
 * name lookup reads each sheet's name under that sheet's read lock.
 */
#include "workbook/structs/sheet.h"

#include <memory>
#include <string>
#include <utility>

namespace workbook {

RowDimensions new_row_dimensions() { return RowDimensions{}; }
ColumnDimensions new_column_dimensions() { return ColumnDimensions{}; }
CellMap new_cell_map(CellHashMap map) { return CellMap{std::move(map), {}}; }

CacheEntry* CacheSlot::install(std::unique_ptr<CacheEntry> made) const {
  CacheEntry* expected = nullptr;
  // Only the first caller to find the slot empty publishes its entry, and release hands ownership
  // to the slot; a losing caller's entry is freed when made leaves scope.
  if (entry_.compare_exchange_strong(expected, made.get(),
                                     std::memory_order_acq_rel)) {
    return made.release();
  }
  return expected;  // another reader's; ours goes
}

void CacheSlot::reset() noexcept {
  // The exchange takes the entry out atomically, so only one caller gets it to delete.
  delete entry_.exchange(nullptr, std::memory_order_acq_rel);
}

SheetRef book_add_sheet(SheetList& sheets, std::string_view name,
                        std::string_view sheet_state) {
  Sheet sheet;
  sheet.name.assign(name);
  sheet.sheet_state.assign(sheet_state);
  SheetRef ref = Shared<Sheet>::make(std::move(sheet));
  sheets.push_back(ref);
  return ref;
}

// Copies field by field, so walk is left default-made.
Sheet clone_sheet(const Sheet& sheet) {
  Sheet copy;
  copy.name = sheet.name;
  copy.sheet_state = sheet.sheet_state;
  copy.merge_cells = sheet.merge_cells;
  copy.cells.map = sheet.cells.map;
  copy.row_dimensions.rows = sheet.row_dimensions.rows;
  copy.row_dimensions.default_height = sheet.row_dimensions.default_height;
  copy.column_dimensions.columns = sheet.column_dimensions.columns;
  copy.column_dimensions.default_width =
      sheet.column_dimensions.default_width;
  copy.comments = sheet.comments;
  copy.group = sheet.group;
  return copy;
}

SheetRef book_copy_sheet(SheetList& sheets, SheetRef source) {
  Sheet copy = [&] {
    ReadLock<Sheet> src(source);
    return clone_sheet(*src);
  }();
  SheetRef ref = Shared<Sheet>::make(std::move(copy));
  {
    // Not yet reachable by anyone else, so this never waits.
    WriteLock<Sheet> w(ref);
    // The size is read before the push, so copying into a book of two sheets names the copy "Sheet
    // 3".
    w->name = "Sheet " + std::to_string(sheets.size() + 1);
  }
  sheets.push_back(ref);
  source = SheetRef();
  return ref;
}

const SheetRef* book_get_sheet_name(const SheetList& sheets,
                                    std::string_view name) {
  for (const SheetRef& sheet : sheets) {
    std::string copy;
    {
      ReadLock<Sheet> r(sheet);
      copy = r->name;
    }
    if (copy == name) return &sheet;
  }
  return nullptr;
}

SheetList share_sheets(std::vector<Sheet> values) {
  SheetList out;
  out.reserve(values.size());
  for (Sheet& s : values) out.push_back(Shared<Sheet>::make(std::move(s)));
  return out;
}

}  // namespace workbook
