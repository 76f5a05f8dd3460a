// copy_in_order: a copy of a boost::unordered_flat_map that iterates in its
// source's order. Used by clone_sheet (structs/sheet.h) for the cell map and
// the row and column record maps.
//
// Why the order matters: map order is unspecified, but a copied sheet should
// answer as its source does. A sheet's searches walk its cells in map order
// (which hit is the first, the order of an all search's list), and the JSON
// text lists the row and column records in map order; a copy that iterated
// otherwise would give other answers to the same calls on the same cells.
// The copy keeps the source's seed, yet its plain copy constructor does not
// keep the order: it inserts the elements, in the source's order, into a
// table sized for their count, while the source's capacity and history may
// differ (it grew step by step; an element may have overflowed from a group
// probed late into one probed early), so the copy can come out in another
// order.
//
// How: the copy gets the source's exact capacity, and each element is
// inserted once every slot it depends on is filled: the lower slots of its
// own group and the full groups its probe passed. It then lands in the slot
// it holds in the source. The result is compared with the source, and should
// it differ the plain copy is taken: the order is then lost, never an
// element. (A source with an erased slot is such a case: the copy fills the
// slot the source left free. The model's maps erase only on a failed
// insertion; row and column deletion rebuilds the map.)
//
// The layout of Boost 1.81's unordered_flat_map this relies on (its
// group15 layout):
//   - the slots form groups of 15 (kSlots): each group's 16 bytes of
//     metadata hold one reduced hash per slot and one overflow byte;
//   - the group count is a power of two, at least 2, and capacity is
//     groups * 15 - 1: the last group's last slot holds the end sentinel;
//   - an element's home group is given by the hash's high bits;
//   - probing goes to the next group by triangular steps (+1, +2, +3, ...)
//     modulo the group count, and an insertion takes the lowest free slot
//     of the first group with room;
//   - the elements lie in one array in slot order, so an element's index in
//     it is its slot.
// A later Boost may change any of these, hence the version check below.
//
//   CellHashMap copy = copy_in_order(sheet.cells.map);
//   // walking copy gives the keys in the order walking the source gives
#ifndef QUORVEL_WORKBOOK_ORDERED_COPY_H_
#define QUORVEL_WORKBOOK_ORDERED_COPY_H_

#include <boost/version.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "workbook/shared.h"

#if BOOST_VERSION != 108100
#error "copy_in_order rebuilds Boost 1.81's unordered_flat_map layout; check the layout notes in ordered_copy.h against this Boost version before changing the version here"
#endif

namespace workbook {
namespace ordered_copy_internal {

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
  static constexpr std::size_t kSlots = 15;  // slots per group
  static constexpr std::size_t kAhead = 16;  // how far ahead to prefetch
  // How many elements' home groups are tried as the place of the first
  // element (below). Each try costs a pass over all elements; an element
  // sits in its home group unless that group was full when it came, so
  // among the first four one almost always does, and if none does the
  // plain copy is taken.
  static constexpr std::size_t kTries = 4;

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
    // that puts every element on its own probe path. Element k, if it sits
    // in its home group, fixes the first element's slot to one of 15.
    for (std::size_t k = 0; k < items_.size() && k < kTries; ++k) {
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

  // The slots a group offers; the last one's last slot is the sentinel.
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

}  // namespace ordered_copy_internal

// A copy of source (same seed, same elements, copied values) that iterates
// in source's order. Map is a boost::unordered_flat_map whose hasher is
// copied with it. Not thread-safe beyond a const read of source.
template <typename Map>
Map copy_in_order(const Map& source) {
  return ordered_copy_internal::OrderedCopy<Map>(source).make();
}

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_ORDERED_COPY_H_
