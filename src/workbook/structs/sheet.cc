#include "workbook/structs/sheet.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "workbook/fork_gate.h"
#include "workbook/ordered_copy.h"

namespace workbook {

RowDimensions new_row_dimensions() { return RowDimensions{}; }
ColumnDimensions new_column_dimensions() { return ColumnDimensions{}; }
CellMap new_cell_map(CellHashMap map) { return CellMap{std::move(map), {}}; }

struct CellWalk::List {
  // The shape of the map the list was built from.
  std::size_t size = 0;
  std::uint64_t seed = 0;
  std::size_t buckets = 0;
  const WalkEntries::Entry* first = nullptr;
  // How the cells are named: by address from base, or by place from first.
  bool by_place = false;
  std::uintptr_t base = 0;
  std::vector<std::uint32_t, BigAllocator<std::uint32_t>> names;
  std::uint64_t serial = 0;  // set when built

  WalkEntries entries() const {
    return by_place ? WalkEntries::by_place(first, names)
                    : WalkEntries::by_address(base, names);
  }

  static List shape_of(const CellHashMap& map) {
    List shape;
    shape.size = map.size();
    shape.seed = map.hash_function().seed;
    shape.buckets = map.bucket_count();
    shape.first = map.empty() ? nullptr : &*map.begin();
    return shape;
  }
  bool same_shape(const List& other) const {
    return size == other.size && seed == other.seed &&
           buckets == other.buckets && first == other.first;
  }

  // Names the cells of map, in map order, by address: in steps of
  // 2^kShift bytes from a base half the reach below the first cell, so that
  // cells on either side of it fit. False, with nothing kept, when a cell
  // lies out of reach (only possible on 64-bit, 32 GiB away).
  bool name_by_address(const CellHashMap& map) {
    constexpr unsigned kShift = WalkEntries::kShift;
    constexpr std::uintptr_t kStep = std::uintptr_t{1} << kShift;
    base = 0;
    if (map.empty()) return true;
    if constexpr (sizeof(std::uintptr_t) > sizeof(std::uint32_t)) {
      const std::uint64_t first_cell =
          reinterpret_cast<std::uintptr_t>(map.begin()->second.get());
      const std::uint64_t half = std::uint64_t{1} << (31 + kShift);
      base = first_cell > half
                 ? static_cast<std::uintptr_t>(first_cell - half)
                 : 0;
    }
    names.reserve(map.size());
    for (const auto& entry : map) {
      // Below the base, the difference wraps round to out of reach.
      const std::uintptr_t off =
          reinterpret_cast<std::uintptr_t>(entry.second.get()) - base;
      // (Two shifts: one of 32 would overflow a 32-bit uintptr_t, where
      // every address fits anyway.)
      const bool fits = off % kStep == 0 && (off >> kShift >> 16 >> 16) == 0;
      if (!fits) {
        std::vector<std::uint32_t, BigAllocator<std::uint32_t>>().swap(
            names);
        return false;
      }
      names.push_back(static_cast<std::uint32_t>(off >> kShift));
    }
    return true;
  }

  // Names the cells of map, in map order, by their entries' places.
  void name_by_place(const CellHashMap& map) {
    // A map of more than 2^32 entries (hundreds of gigabytes of cells) has
    // places the list cannot name.
    if (map.bucket_count() >= std::numeric_limits<std::uint32_t>::max()) {
      throw std::bad_alloc();
    }
    names.reserve(map.size());
    for (const auto& entry : map) {
      // Boost 1.81 (ordered_copy.h holds the build to it) iterates its entry
      // array upwards from begin(), so no place is negative.
      if (&entry < first) throw std::logic_error("walk list: entry order");
      names.push_back(static_cast<std::uint32_t>(&entry - first));
    }
  }
};

namespace {

std::atomic<bool> walk_by_place{false};

}  // namespace

namespace internal {
void set_walk_by_place_for_testing(bool by_place) {
  walk_by_place.store(by_place, std::memory_order_relaxed);
}
}  // namespace internal

CellWalk::~CellWalk() { clear(); }

void CellWalk::clear() noexcept {
  // The write lock excludes every reader: nobody reads either list, and a
  // search that still holds the column holds a handle of its own.
  delete list_.exchange(nullptr, std::memory_order_acq_rel);
  delete std::exchange(retired_, nullptr);
  std::shared_ptr<const internal::TextColumn> gone;
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(column_mu_);
    gone.swap(column_);
  }
}

std::shared_ptr<const internal::TextColumn> CellWalk::column() const {
  ForkPass pass;
  std::lock_guard<std::mutex> lock(column_mu_);
  return column_;
}

void CellWalk::set_column(
    std::shared_ptr<const internal::TextColumn> column) const {
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(column_mu_);
    column_.swap(column);
  }
  // The replaced column, if this was its last handle, is freed here,
  // outside the lock.
}

void CellWalk::drop_column(const internal::TextColumn* stale) const {
  std::shared_ptr<const internal::TextColumn> gone;
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(column_mu_);
    if (column_.get() == stale) gone.swap(column_);
  }
}

bool CellWalk::note_search(std::uint64_t serial, std::uint64_t writes) const {
  // Distinct pairs clash only by chance (writes counts up one by one, and
  // the serial is spread over the high bits).
  const std::uint64_t state = (serial * 0x9e3779b97f4a7c15ULL) ^ writes;
  return seen_.exchange(state, std::memory_order_relaxed) == state;
}

WalkEntries CellWalk::entries(const CellHashMap& map) const {
  return view(map).entries;
}

CellWalk::View CellWalk::view(const CellHashMap& map) const {
  List shape = List::shape_of(map);
  const List* list = list_.load(std::memory_order_acquire);
  if (list != nullptr && list->same_shape(shape)) {
    return View{list->entries(), list->serial};
  }
  ForkPass pass;
  std::lock_guard<std::mutex> lock(mu_);
  List* stale = list_.load(std::memory_order_acquire);
  if (stale != nullptr && stale->same_shape(shape)) {
    return View{stale->entries(), stale->serial};
  }
  // Invariant (4): other readers of this period may still compare the stale
  // list's shape, but none uses its cells.
  if (stale != nullptr) {
    std::vector<std::uint32_t, BigAllocator<std::uint32_t>>().swap(
        stale->names);
  }
  static std::atomic<std::uint64_t> serials{0};
  auto fresh = std::make_unique<List>(std::move(shape));
  fresh->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  fresh->by_place = walk_by_place.load(std::memory_order_relaxed) ||
                    !fresh->name_by_address(map);
  if (fresh->by_place) fresh->name_by_place(map);
  List* made = fresh.release();
  list_.store(made, std::memory_order_release);
  if (stale != nullptr) delete std::exchange(retired_, stale);
  return View{made->entries(), made->serial};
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

Sheet clone_sheet(const Sheet& sheet) {
  Sheet copy;
  copy.name = sheet.name;
  copy.sheet_state = sheet.sheet_state;
  copy.merge_cells = sheet.merge_cells;
  copy.cells.map = copy_in_order(sheet.cells.map);
  copy.row_dimensions.rows = copy_in_order(sheet.row_dimensions.rows);
  copy.row_dimensions.default_height = sheet.row_dimensions.default_height;
  copy.column_dimensions.columns =
      copy_in_order(sheet.column_dimensions.columns);
  copy.column_dimensions.default_width =
      sheet.column_dimensions.default_width;
  copy.comments = sheet.comments;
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
