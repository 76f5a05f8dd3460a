// A sheet and a book: the workbook model.
//
// A Sheet lives in its own Shared holder; every field is guarded by that
// holder's lock. It owns its merged ranges and row and column records as plain
// values, which are copied with it, and holds only handles to its cells and
// comments, which two sheets may share after a copy.
//
// A Book is the ordered sheet list; sheets are only appended.
#ifndef QUORVEL_WORKBOOK_STRUCTS_SHEET_H_
#define QUORVEL_WORKBOOK_STRUCTS_SHEET_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "workbook/seeded_hash.h"
#include "workbook/shared.h"
#include "workbook/structs/cell.h"
#include "workbook/structs/coordinate.h"
#include "workbook/value.h"

namespace workbook {

// A record held in an allocation of its own and deep-copied with its map.
template <typename T>
class Boxed {
 public:
  explicit Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : p_(std::make_unique<T>(*other.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// Cells by key. Copying the map copies its seed.
using CellHashMap = boost::unordered_flat_map<Coordinate, CellRef, SeededHash>;

struct CellMap {
  CellHashMap map;
  // Always Empty: the value of a key without a cell.
  CellValue empty_value;
};

struct RowDimensions {
  boost::unordered_flat_map<std::uint32_t, Boxed<RowDimension>, SeededHash> rows;
  double default_height = kDefaultRowHeight;
};

struct ColumnDimensions {
  boost::unordered_flat_map<std::uint16_t, Boxed<ColumnDimension>, SeededHash>
      columns;
  double default_width = kDefaultColumnWidth;
};

struct Sheet {
  std::string name;
  std::string sheet_state;
  std::vector<MergeRange> merge_cells;
  CellMap cells;
  RowDimensions row_dimensions;
  ColumnDimensions column_dimensions;
  std::vector<CommentRef> comments;
};

using SheetRef = Ref<Sheet>;
using SheetList = std::vector<SheetRef>;

struct Book {
  SheetList sheets;
};

using BookRef = Ref<Book>;

// Each of these draws a fresh seed.
RowDimensions new_row_dimensions();
ColumnDimensions new_column_dimensions();
// Takes over a filled map; the empty value is Empty.
CellMap new_cell_map(CellHashMap map);

// Appends a new empty sheet (fresh seeds) and returns a handle to it.
// REQUIRES: the book's write lock is held.
SheetRef book_add_sheet(SheetList& sheets, std::string_view name,
                        std::string_view sheet_state);

// A new sheet value sharing the source's cells and comments (new handles to
// the same holders) and copying its texts, merged ranges and records. The cell
// map keeps the source's seed.
// REQUIRES: the source sheet's read lock is held.
Sheet clone_sheet(const Sheet& sheet);

// Copies source into a new sheet named "Sheet " + (sheets.size() + 1) and
// appends it. Takes the source's read lock itself.
// REQUIRES: the book's write lock is held; the caller holds no sheet lock.
SheetRef book_copy_sheet(SheetList& sheets, SheetRef source);

// The first sheet whose name equals name byte for byte, or nullptr. Takes each
// sheet's read lock in turn.
// REQUIRES: the book's read lock is held; take your own handle before
// releasing it.
const SheetRef* book_get_sheet_name(const SheetList& sheets,
                                    std::string_view name);

// Moves each sheet into a holder of its own, in order.
SheetList share_sheets(std::vector<Sheet> values);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_STRUCTS_SHEET_H_
