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
#include <utility>
#include <vector>

#include "workbook/seeded_map.h"
#include "workbook/structs/cell.h"
#include "workbook/structs/coordinate.h"
#include "workbook/system/shared.h"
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

// Cells by key, in the table's own order (seeded_map.h): a copy keeps the
// seed and the slots, so it iterates as its source does.
using CellHashMap = SeededMap<Coordinate, CellRef>;

struct CellMap {
  CellHashMap map;
  // Always Empty: the value of a key without a cell.
  CellValue empty_value;
};

struct RowDimensions {
  SeededMap<std::uint32_t, Boxed<RowDimension>> rows;
  double default_height = kDefaultRowHeight;
};

struct ColumnDimensions {
  SeededMap<std::uint16_t, Boxed<ColumnDimension>> columns;
  double default_width = kDefaultColumnWidth;
};

// The sheets that can hold the same cells: a sheet, its copies, their
// copies and so on (book_copy_sheet puts a copy in its source's group; a
// group only grows). Every write to a cell of the group's sheets counts
// here, so that whatever was made from the cells' contents can tell whether
// it still holds.
//
// Protocol: a writer counts its write while it holds the cell's write lock,
// before the cell changes (count_write). What is made by reading cells under
// their read locks, after reading writes() as E, holds while writes() still
// reads E: a write that the reads missed took the lock after them, so it
// counted after E was read; a write before that was seen.
//
// Safe for concurrent use. Held through CellGroupRef handles.
class CellGroup {
 public:
  // REQUIRES: the written cell's write lock is held; the cell has not
  // changed yet.
  void count_write() { writes_.fetch_add(1, std::memory_order_acq_rel); }
  std::uint64_t writes() const {
    return writes_.load(std::memory_order_acquire);
  }

 private:
  friend class CellGroupRef;
  std::atomic<std::uint64_t> writes_{0};
  std::atomic<std::uint32_t> refs_{1};
};

// A counted handle to a CellGroup, one pointer wide (a Cell object keeps
// one beside its cell). Copies share the group; the last handle frees it.
// Safe to copy and drop from any thread.
class CellGroupRef {
 public:
  CellGroupRef() = default;
  // A new group. Throws std::bad_alloc.
  static CellGroupRef make() { return CellGroupRef(new CellGroup); }
  CellGroupRef(const CellGroupRef& other) : p_(other.p_) {
    if (p_ != nullptr) p_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  CellGroupRef(CellGroupRef&& other) noexcept
      : p_(std::exchange(other.p_, nullptr)) {}
  CellGroupRef& operator=(CellGroupRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~CellGroupRef() {
    if (p_ != nullptr && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete p_;
    }
  }

  CellGroup* operator->() const { return p_; }
  CellGroup& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const CellGroupRef&, const CellGroupRef&) = default;

  // Handles for many holders made at once (a list of Cell objects): the
  // references counted in one step rather than one atomic step each, handed
  // out by take(); what is not taken is given back when the batch ends.
  class Batch {
   public:
    // REQUIRES: n fits 32 bits.
    Batch(const CellGroupRef& group, std::size_t n)
        : p_(group.p_), left_(static_cast<std::uint32_t>(n)) {
      if (p_ != nullptr && left_ != 0) {
        p_->refs_.fetch_add(left_, std::memory_order_relaxed);
      }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
      if (p_ != nullptr && left_ != 0 &&
          p_->refs_.fetch_sub(left_, std::memory_order_acq_rel) == left_) {
        delete p_;
      }
    }
    // REQUIRES: fewer handles taken than the batch counted.
    CellGroupRef take() {
      if (p_ == nullptr) return CellGroupRef();
      --left_;
      return CellGroupRef(p_);
    }

   private:
    CellGroup* p_;
    std::uint32_t left_;
  };

 private:
  explicit CellGroupRef(CellGroup* p) : p_(p) {}
  CellGroup* p_ = nullptr;
};

// What a reader keeps in a CacheSlot: anything, deleted through this base.
class CacheEntry {
 public:
  virtual ~CacheEntry() = default;
};

// A place beside a sheet where its readers keep what speeds up later reads.
// Not part of the sheet's content: a copied, moved-to or assigned sheet
// starts with an empty slot. Safe for concurrent use by the sheet's readers.
class CacheSlot {
 public:
  CacheSlot() = default;
  CacheSlot(const CacheSlot&) {}
  CacheSlot(CacheSlot&&) noexcept {}
  CacheSlot& operator=(const CacheSlot&) {
    reset();
    return *this;
  }
  CacheSlot& operator=(CacheSlot&&) noexcept {
    reset();
    return *this;
  }
  ~CacheSlot() { reset(); }

  // The entry in the slot, made (T()) by the first caller. Every caller of
  // one slot asks for the same T. Throws std::bad_alloc.
  template <typename T>
  T& get() const {
    CacheEntry* entry = entry_.load(std::memory_order_acquire);
    if (entry == nullptr) entry = install(std::make_unique<T>());
    return static_cast<T&>(*entry);
  }

 private:
  // Puts made in the empty slot, or drops it when another reader was first;
  // returns the entry in the slot.
  CacheEntry* install(std::unique_ptr<CacheEntry> made) const;
  void reset() noexcept;

  mutable std::atomic<CacheEntry*> entry_{nullptr};  // owned
};

struct Sheet {
  std::string name;
  std::string sheet_state;
  std::vector<MergeRange> merge_cells;
  CellMap cells;
  RowDimensions row_dimensions;
  ColumnDimensions column_dimensions;
  std::vector<CommentRef> comments;

  // Not part of the sheet's content: the group of sheets that share its
  // cells (a copy shares its source's), and what its readers keep beside
  // it.
  CellGroupRef group = CellGroupRef::make();
  CacheSlot cache;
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
// the same holders) and copying its texts, merged ranges and records. The
// maps keep the source's seeds and slots, so they iterate in its order; the
// copy joins the source's cell group.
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
