#include "workbook/structs/sheet_edit.h"

#include <utility>

namespace workbook {

void replace_value(Cell& cell, CellValue value) {
  cell.value = std::move(value);
  cell.set_formula(std::nullopt);
  cell.set_data_type(data_type_letter(cell.value));
}

void replace_value_from_text(Cell& cell, std::string_view text) {
  set_value_from_text(cell.value, text);
  cell.set_formula(std::nullopt);
  cell.set_data_type(data_type_letter(cell.value));
}

namespace {

// A new cell, made when the map's insertion converts this to the handle it
// stores: should making it fail, the map holds no key without a cell.
struct MadeCell {
  std::uint32_t row;
  std::uint16_t column;
  std::optional<std::string_view> value;
  operator CellRef() const {  // NOLINT: made in place by the map
    return Shared<Cell>::make(new_cell(row, column, value));
  }
};

}  // namespace

CellRef sheet_cell(Sheet& sheet, std::uint32_t row, std::uint16_t column,
                   std::optional<std::string_view> value) {
  auto [it, inserted] = sheet.cells.map.try_emplace(
      Coordinate{row, column}, MadeCell{row, column, value});
  // A new cell is not yet visible to any other thread: the sheet is
  // write-locked.
  if (inserted) return it->second;
  CellRef cell = it->second;
  WriteLock<Cell> w(*cell);
  sheet.group->count_write();
  if (value) {
    replace_value_from_text(*w, *value);
  } else if (!(w->formula() && w->data_type() == "f")) {
    w->set_data_type("s");
  }
  return cell;
}

namespace {

// One rule for rows and columns: Axis reads and writes the key's row or
// column.
template <typename Axis>
void delete_span(Sheet& sheet, std::uint64_t idx, std::uint64_t amount) {
  CellMap& cells = sheet.cells;
  const std::uint64_t end = idx + amount;  // exact: both below 2^32
  CellHashMap kept;                        // a fresh seed
  // Reserving first keeps the moves below from allocating, so the pass
  // cannot fail half-way and lose cells.
  kept.reserve(cells.map.size());
  for (auto& [key, cell] : cells.map) {
    std::uint64_t k = Axis::get(key);
    if (idx <= k && k < end) continue;  // dropped with the old map
    Coordinate to = key;
    if (k > idx) {
      Axis::set(to, k - amount);
      WriteLock<Cell> w(*cell);
      sheet.group->count_write();
      w->coordinate = to;
    }
    kept.emplace(to, std::move(cell));
  }
  cells.map = std::move(kept);
}

struct RowAxis {
  static std::uint64_t get(Coordinate c) { return c.row; }
  static void set(Coordinate& c, std::uint64_t k) {
    c.row = static_cast<std::uint32_t>(k);
  }
};

struct ColumnAxis {
  static std::uint64_t get(Coordinate c) { return c.column; }
  static void set(Coordinate& c, std::uint64_t k) {
    c.column = static_cast<std::uint16_t>(k);
  }
};

}  // namespace

void sheet_delete_rows(Sheet& sheet, std::uint32_t idx, std::uint32_t amount) {
  delete_span<RowAxis>(sheet, idx, amount);
}

void sheet_delete_cols(Sheet& sheet, std::uint16_t idx, std::uint16_t amount) {
  delete_span<ColumnAxis>(sheet, idx, amount);
}

void CellMapBuilder::add(CellRef cell) {
  Coordinate key;
  {
    ReadLock<Cell> lock(*cell);
    key = lock->coordinate;
  }
  map_.insert_or_assign(key, std::move(cell));
}

}  // namespace workbook
