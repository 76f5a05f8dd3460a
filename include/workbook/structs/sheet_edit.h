// Edits of a sheet's cells: finding or making the cell at a key, giving a
// cell a new value, removing rows or columns, and making a sheet's cells
// from cells read elsewhere.
//
// Every function here works on a value the caller has locked; none takes the
// sheet's lock itself. Cell locks are taken inside, one at a time, so the
// lock order is sheet, then cell.
//
//   WriteLock<Sheet> w(sheet);
//   CellRef c = sheet_cell(*w, 2, 3, "42");   // Integer 42, data_type "n"
//   sheet_delete_cols(*w, 2, 1);              // column 3 moves to column 2
#ifndef QUORVEL_WORKBOOK_STRUCTS_SHEET_EDIT_H_
#define QUORVEL_WORKBOOK_STRUCTS_SHEET_EDIT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "workbook/structs/cell.h"
#include "workbook/structs/sheet.h"
#include "workbook/value.h"

namespace workbook {

// The cell gets value; its formula is dropped and its data_type becomes the
// value's letter ("s", "n", "b" or "d").
// REQUIRES: the cell's write lock is held, and the write was counted in the
// cell group of the sheets that hold the cell (CellGroup::count_write).
void replace_value(Cell& cell, CellValue value);
// As replace_value with the parse of text.
// REQUIRES: as replace_value.
void replace_value_from_text(Cell& cell, std::string_view text);

// The cell at (row, column), made and inserted first when the key is free.
//   value given (even ""): the cell takes its parse (replace_value_from_text);
//   no value: the value stays and data_type becomes "s", unless the cell has a
//             formula and data_type "f", which then stay.
// One hash lookup; takes the cell's write lock.
// REQUIRES: the sheet's write lock is held.
CellRef sheet_cell(Sheet& sheet, std::uint32_t row, std::uint16_t column,
                   std::optional<std::string_view> value);

// Removes the cells whose row (column) k satisfies idx <= k < idx + amount,
// the sum taken exactly, and moves each cell with k > idx to k - amount:
// its coordinate is rewritten from its key under its write lock. The map is
// rebuilt with a fresh seed, so its iteration order is drawn anew even when
// nothing changes. Merged ranges, comments and records are left as they are.
// REQUIRES: the sheet's write lock is held.
void sheet_delete_rows(Sheet& sheet, std::uint32_t idx, std::uint32_t amount);
void sheet_delete_cols(Sheet& sheet, std::uint16_t idx, std::uint16_t amount);

// A sheet's cells made from cells read one after another: each goes to its
// own coordinate, and a later cell at the coordinate of an earlier one takes
// its place. The map gets a fresh seed. One builder is used by one thread.
//
//   CellMapBuilder cells(expected);
//   for (...) cells.add(read_next_cell());
//   sheet.cells = std::move(cells).finish();
class CellMapBuilder {
 public:
  // Room for `expected` cells.
  explicit CellMapBuilder(std::size_t expected) { map_.reserve(expected); }
  // Takes the cell's read lock for its coordinate.
  void add(CellRef cell);
  CellMap finish() && { return new_cell_map(std::move(map_)); }

 private:
  CellHashMap map_;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_STRUCTS_SHEET_EDIT_H_
