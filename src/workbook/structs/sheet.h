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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "workbook/big_allocator.h"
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

// Cells by key. Copying the map copies its seed. Its arrays go back to the
// system when freed (BigAllocator).
using CellHashMap = boost::unordered_flat_map<
    Coordinate, CellRef, SeededHash, std::equal_to<Coordinate>,
    BigAllocator<std::pair<const Coordinate, CellRef>>>;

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

// SECTION: the walk list of a sheet's cells (used by the searches)
//
// The cells of a cell map in map order, as one dense array, built on first
// use and reused while the map is unchanged: a parallel search reads it in
// pieces instead of walking the map serially on every call.
//
// Safe for concurrent use by readers of the sheet (many threads holding its
// read lock): the first of them builds the list under an internal mutex and
// publishes it; the others reuse it. A fork() waits for a build to end
// (ForkPass), so a child never inherits that mutex held.
//
// Cost: 4 bytes per cell (WalkEntries), kept from the first search until the
// sheet goes (or a later search after a change replaces it); building it is
// the map walk that every search used to make. A rebuild frees the old cells'
// array before it makes the new one. It also holds the searches' text
// column of the sheet (text_column.h), when one was built.
//
// Invariants:
//   (1) A published list names the cells of the map whose shape it recorded
//       (size, hashing seed, bucket count and the address of its first
//       entry), by address or by their entries' places; it is used only
//       while the map still has that shape, so a list never outlives the
//       entries or the cells it names (the map's handles keep them).
//   (2) The map's entries change only by adding keys (the size grows; a new
//       key's handle is set right after its insertion) or by a rebuild that
//       draws a fresh seed (row and column deletion): both change the shape,
//       and the next use builds a new list. A writer that removes and adds
//       keys without a rebuild, or replaces the handle of an existing key,
//       must call clear().
//   (3) A copy or a moved-to sheet starts with no list: a copied map keeps
//       the source's seed but lives at other addresses.
//   (4) A list is replaced only by a reader that found its shape stale, so
//       the other readers of that read-lock period read no more than its
//       shape, never its cells: the replaced list's cells are freed at once,
//       its shape record is kept until the next replacement (a later period,
//       after a writer has excluded every reader of this one) or clear().

namespace internal {
class TextColumn;  // text_column.h
}  // namespace internal

// A walk list as its readers see it: the map's cells in map order, 4 bytes
// a cell (two pointers would take 16 on 64-bit, over a tenth of a searched
// sheet's memory). Each cell is named by its address, in steps of the
// holder's alignment (8 bytes) from a base, so that a walk reaches it with
// no read of the map: reading the entry first cost a first search a tenth
// of its time. Cells lying too far apart for that (over 32 GiB) are named
// by their entry's place in the map's entry array instead, and read
// through the entry. The places
// count from the map's first entry, which is also its lowest: the table
// iterates its entry array in address order.
class WalkEntries {
 public:
  using Entry = CellHashMap::value_type;
  // log2 of the step of a cell's address; any holder's address is a
  // multiple of its alignment.
  static constexpr unsigned kShift = alignof(Shared<Cell>) >= 8   ? 3
                                     : alignof(Shared<Cell>) >= 4 ? 2
                                                                  : 0;

  WalkEntries() = default;
  static WalkEntries by_address(std::uintptr_t base,
                                std::span<const std::uint32_t> steps) {
    return WalkEntries(base, nullptr, steps);
  }
  static WalkEntries by_place(const Entry* first,
                              std::span<const std::uint32_t> places) {
    return WalkEntries(0, first, places);
  }

  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  const Shared<Cell>& cell(std::size_t k) const {
    if (first_ == nullptr) {
      return *reinterpret_cast<const Shared<Cell>*>(
          base_ + (std::uintptr_t{names_[k]} << kShift));
    }
    return *(first_ + names_[k])->second.get();
  }

 private:
  WalkEntries(std::uintptr_t base, const Entry* first,
              std::span<const std::uint32_t> names)
      : base_(base), first_(first), names_(names) {}

  std::uintptr_t base_ = 0;
  const Entry* first_ = nullptr;  // null: names are addresses
  std::span<const std::uint32_t> names_;
};

namespace internal {
// Makes the walk lists built from now on name cells by place (true) or as
// usual (false), so that tests reach both forms.
void set_walk_by_place_for_testing(bool by_place);
}  // namespace internal

class CellWalk {
 public:
  CellWalk() = default;
  CellWalk(const CellWalk&) {}
  CellWalk(CellWalk&&) noexcept {}
  CellWalk& operator=(const CellWalk&) {
    clear();
    return *this;
  }
  CellWalk& operator=(CellWalk&&) noexcept {
    clear();
    return *this;
  }
  ~CellWalk();

  // The cells of map in map order.
  // REQUIRES: the sheet's read lock is held while the span is used, and map
  // is the map of the sheet that holds this CellWalk.
  WalkEntries entries(const CellHashMap& map) const;

  // As entries, with the list's serial number: no two lists built in the
  // process share one, so a cache made from one list names it by its serial.
  struct View {
    WalkEntries entries;
    std::uint64_t serial;
  };
  View view(const CellHashMap& map) const;

  // The text column cached with the list (text_column.h), or nullptr. It
  // may be stale: its user checks it against the list's serial and the
  // cell write count. Columns are immutable; a handle keeps one alive while
  // a search reads it, whoever replaces or drops the cached one meanwhile.
  // Safe for concurrent use by readers of the sheet.
  std::shared_ptr<const internal::TextColumn> column() const;
  // Caches column in place of the cached one.
  void set_column(std::shared_ptr<const internal::TextColumn> column) const;
  // Drops the cached column if it is still `stale`, so that its memory goes
  // as soon as the searches holding it end.
  void drop_column(const internal::TextColumn* stale) const;

  // Notes that a search found the sheet at the walk list `serial` and the
  // cell write count `writes`; true when the search noted before this one
  // found it so too (nothing changed in between). Safe for concurrent use.
  bool note_search(std::uint64_t serial, std::uint64_t writes) const;

  // Drops the list and the column.
  // REQUIRES: the sheet's write lock is held.
  void clear() noexcept;

 private:
  struct List;
  mutable std::mutex mu_;
  mutable std::atomic<List*> list_{nullptr};  // owned; replaced under mu_
  mutable List* retired_ = nullptr;  // owned, cells freed; guarded by mu_
  // The cached column; taken and replaced under column_mu_, which is held
  // for a handle's copy only (never for a build).
  mutable std::mutex column_mu_;
  mutable std::shared_ptr<const internal::TextColumn> column_;
  // What note_search saw last, as one value: the pair hashed (a clash only
  // builds a column one search early).
  mutable std::atomic<std::uint64_t> seen_{0};
};

struct Sheet {
  std::string name;
  std::string sheet_state;
  std::vector<MergeRange> merge_cells;
  CellMap cells;
  RowDimensions row_dimensions;
  ColumnDimensions column_dimensions;
  std::vector<CommentRef> comments;

  // Not part of the sheet's content: the searches' cached walk list of
  // `cells` (above). Copies of a sheet start without one.
  CellWalk walk;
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
