#include "workbook/structs/sheet.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "workbook/fork_gate.h"

namespace workbook {

namespace {

// A copy of a map that first iterates in the source's order.
//
// The copy constructor inserts the elements, in the source's order, into a
// table sized for their count; the source's capacity and history may differ
// (it grew step by step, an element may have overflowed from a late group
// round to an early one), so the copy can come out in another order. Here the
// copy gets the source's exact capacity, and each element is inserted once
// every slot it depends on is filled: the lower slots of its own group and
// the full groups its probe passed. It then lands in the slot it holds in the
// source. The table's layout rules used (15-slot groups, the last one holding
// a sentinel, the group from the hash's high bits, triangular probing, the
// lowest free slot taken, the elements in one array) are those of
// boost::unordered_flat_map; the result is checked, and should it differ the
// plain copy is taken.
template <typename Map>
bool same_order(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  auto j = b.begin();
  for (auto i = a.begin(); i != a.end(); ++i, ++j) {
    if (!(i->first == j->first)) return false;
  }
  return true;
}

// Copying a cell handle writes its holder's count, a cache miss each: the
// copy asks for the holders a few elements ahead.
template <typename T>
void prefetch_value(const T&) {}
template <typename T>
void prefetch_value(const Ref<T>& ref) {
  __builtin_prefetch(ref.get(), 1);
}

template <typename Map>
class OrderedCopy {
 public:
  explicit OrderedCopy(const Map& source) : source_(source) {}

  Map make() {
    if (Map copy = attempt(); same_order(copy, source_)) return copy;
    return Map(source_);
  }

 private:
  using Entry = typename Map::value_type;
  static constexpr std::size_t kSlots = 15;
  static constexpr std::size_t kAhead = 16;

  struct Item {
    const Entry* entry;
    std::size_t offset;  // slots after the first element's
    std::size_t home;    // the group the hash names
  };

  Map attempt() {
    Map copy(0, source_.hash_function(), source_.key_eq());
    if (source_.empty()) return copy;
    copy.rehash(source_.bucket_count());
    const std::size_t capacity = source_.bucket_count();
    if (copy.bucket_count() != capacity || (capacity + 1) % kSlots != 0) {
      return copy;
    }
    groups_ = (capacity + 1) / kSlots;
    if (groups_ < 2 || (groups_ & (groups_ - 1)) != 0) return copy;
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < groups_) ++bits;
    const std::size_t shift = std::numeric_limits<std::size_t>::digits - bits;

    items_.clear();
    items_.reserve(source_.size());
    const auto first = reinterpret_cast<std::uintptr_t>(&*source_.begin());
    for (const Entry& e : source_) {
      auto at = reinterpret_cast<std::uintptr_t>(&e);
      std::size_t hash = source_.hash_function()(e.first);
      items_.push_back({&e, static_cast<std::size_t>((at - first) / sizeof(Entry)),
                        hash >> shift});
    }
    // Where the first element sits is not visible; the right place is the one
    // that puts every element on its own probe path.
    for (std::size_t k = 0; k < items_.size() && k < 4; ++k) {
      for (std::size_t s = 0; s < kSlots; ++s) {
        std::size_t at = items_[k].home * kSlots + s;
        if (at < items_[k].offset) continue;
        std::size_t base = at - items_[k].offset;
        if (!place(base)) continue;
        if (fill(copy)) return copy;
        copy = Map(0, source_.hash_function(), source_.key_eq());
        copy.rehash(capacity);
      }
    }
    return copy;
  }

  // Sets slot_ for each item from base, the first element's slot; false when
  // an element would lie off its probe path or off the table.
  bool place(std::size_t base) {
    const std::size_t total = groups_ * kSlots - 1;
    slot_.assign(items_.size(), 0);
    for (std::size_t k = 0; k < items_.size(); ++k) {
      std::size_t at = base + items_[k].offset;
      if (at >= total) return false;
      slot_[k] = at;
      if (!reaches(items_[k].home, at / kSlots)) return false;
    }
    return true;
  }

  bool reaches(std::size_t home, std::size_t group) const {
    std::size_t pos = home;
    for (std::size_t step = 0; step < groups_; ++step) {
      if (pos == group) return true;
      pos = (pos + step + 1) & (groups_ - 1);
    }
    return false;
  }

  std::size_t room(std::size_t group) const {
    return group + 1 == groups_ ? kSlots - 1 : kSlots;
  }

  // Inserts every element into copy once its slot is next in its group and
  // the groups its probe passes are full.
  bool fill(Map& copy) {
    const std::size_t n = items_.size();
    std::vector<std::size_t> begin(groups_ + 1, n);
    for (std::size_t k = n; k-- > 0;) begin[slot_[k] / kSlots] = k;
    for (std::size_t g = groups_; g-- > 0;) {
      if (begin[g] == n || begin[g] > begin[g + 1]) begin[g] = begin[g + 1];
    }
    std::vector<std::size_t> cursor(begin.begin(), begin.end() - 1);
    std::vector<std::size_t> filled(groups_, 0);
    std::vector<std::vector<std::size_t>> waiting(groups_);
    std::vector<std::size_t> ready;
    for (std::size_t g = groups_; g-- > 0;) ready.push_back(g);
    while (!ready.empty()) {
      std::size_t g = ready.back();
      ready.pop_back();
      while (cursor[g] < begin[g + 1]) {
        const std::size_t k = cursor[g];
        if (slot_[k] % kSlots != filled[g]) return false;  // a freed slot
        std::size_t pos = items_[k].home;
        std::size_t blocked = groups_;
        for (std::size_t step = 0; pos != g; ++step) {
          if (step >= groups_) return false;
          if (filled[pos] < room(pos)) {
            blocked = pos;
            break;
          }
          pos = (pos + step + 1) & (groups_ - 1);
        }
        if (blocked != groups_) {
          waiting[blocked].push_back(g);
          break;
        }
        if (k + kAhead < n) prefetch_value(items_[k + kAhead].entry->second);
        copy.emplace(*items_[k].entry);
        ++cursor[g];
        if (++filled[g] == room(g)) {
          for (std::size_t w : waiting[g]) ready.push_back(w);
          waiting[g].clear();
        }
      }
    }
    for (std::size_t g = 0; g < groups_; ++g) {
      if (cursor[g] != begin[g + 1]) return false;
    }
    return true;
  }

  const Map& source_;
  std::size_t groups_ = 0;
  std::vector<Item> items_;
  std::vector<std::size_t> slot_;
};

template <typename Map>
Map copy_in_order(const Map& source) {
  return OrderedCopy<Map>(source).make();
}

}  // namespace

RowDimensions new_row_dimensions() { return RowDimensions{}; }
ColumnDimensions new_column_dimensions() { return ColumnDimensions{}; }
CellMap new_cell_map(CellHashMap map) { return CellMap{std::move(map), {}}; }

struct CellWalk::List {
  // The shape of the map the list was built from.
  std::size_t size;
  std::uint64_t seed;
  std::size_t buckets;
  const void* first;
  std::vector<WalkEntry, BigAllocator<WalkEntry>> entries;

  static List shape_of(const CellHashMap& map) {
    return List{map.size(), map.hash_function().seed, map.bucket_count(),
                map.empty() ? nullptr : &*map.begin(), {}};
  }
  bool same_shape(const List& other) const {
    return size == other.size && seed == other.seed &&
           buckets == other.buckets && first == other.first;
  }
};

CellWalk::~CellWalk() { clear(); }

void CellWalk::clear() noexcept {
  // The write lock excludes every reader: nobody reads either list.
  delete list_.exchange(nullptr, std::memory_order_acq_rel);
  delete std::exchange(retired_, nullptr);
}

std::span<const WalkEntry> CellWalk::entries(const CellHashMap& map) const {
  List shape = List::shape_of(map);
  const List* list = list_.load(std::memory_order_acquire);
  if (list != nullptr && list->same_shape(shape)) return list->entries;
  ForkPass pass;
  std::lock_guard<std::mutex> lock(mu_);
  List* stale = list_.load(std::memory_order_acquire);
  if (stale != nullptr && stale->same_shape(shape)) return stale->entries;
  // Invariant (4): other readers of this period may still compare the stale
  // list's shape, but none uses its cells.
  if (stale != nullptr) {
    std::vector<WalkEntry, BigAllocator<WalkEntry>>().swap(stale->entries);
  }
  auto fresh = std::make_unique<List>(std::move(shape));
  fresh->entries.reserve(map.size());
  for (const auto& entry : map) {
    fresh->entries.push_back(WalkEntry{entry.second.get(), &entry.second});
  }
  List* made = fresh.release();
  list_.store(made, std::memory_order_release);
  if (stale != nullptr) delete std::exchange(retired_, stale);
  return made->entries;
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
