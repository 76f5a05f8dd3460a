// SeededMap<Key, Value>: the hash map of a sheet's cells and of its row and
// column records, an open-addressing table whose order is its own.
//
// Map order is the order of the table's slots, which the keys' hashes under
// the map's seed decide: unspecified, tied neither to the keys nor to
// another map. What the model needs of it, and why the table is ours:
//   - a copy iterates in its source's order (a copied sheet's searches and
//     JSON answer as its source's do): a copy keeps the seed and the
//     capacity and copies each slot where it lies, so the order is the
//     source's by construction;
//   - a search reads the cells straight from the slots, in ranges of slots
//     on the worker pool (slot_count, full, slot, visit and
//     visit_asking_ahead), with no list gathered first.
//
// Layout: the slots form groups of kGroupSlots (15). Each group has 16 bytes
// of metadata: a tag per slot (0: empty; else 1 to 255, a byte of the key's
// hash) and an overflow byte. A key's home group is given by its hash's
// high bits; probing goes on to further groups by triangular steps (+1, +2,
// +3, ... modulo the group count, a power of two, so every group is
// visited once). An insertion takes the lowest empty slot of the first
// group with one, and sets one bit of the overflow byte (chosen by the
// hash) in each full group it passed: a lookup that finds its bit clear in
// a group stops there, so a failed lookup mostly reads one group. The tags
// of a group are compared with a key's tag 16 at a time (SSE2, or in two
// 64-bit words elsewhere), so most lookups compare one key.
//
// Invariants:
//   (1) size() <= max_load(): at most 7/8 of the slots are full, so probe
//       paths stay short; the table grows (doubles its group count) before
//       an insertion would pass that.
//   (2) Every key sits on its own probe path, and every full group between
//       its home and its group has the key's overflow bit set.
//   (3) Keys are only added: nothing erases, so no slot is ever emptied
//       while the table lives; growth and copies keep the seed, and a new
//       seed comes only with a new table (SeededMap()).
//   (4) Slots [0, slot_count()) lie in one array, in slot order; a full
//       slot holds a constructed value_type, an empty one raw memory.
//
// Memory: the tags and the slots in one allocation (BigAllocator: a large
// one is a mapping of its own, so it goes back to the system with the
// table); a copy allocates the same.
//
// Not thread-safe: readers may share a const table; a writer excludes all
// (the model's maps are guarded by their sheet's lock).
//
//   SeededMap<Coordinate, CellRef> cells;            // a fresh seed
//   cells.try_emplace(Coordinate{2, 3}, make_cell());
//   if (const CellRef* c = cells.find_value(Coordinate{2, 3})) ...
//   SeededMap<Coordinate, CellRef> copy = cells;     // same order as cells
//   cells.visit(lo, hi, [](std::size_t slot, const auto& entry) {
//     ...;
//     return false;  // true stops the walk
//   });
#ifndef QUORVEL_WORKBOOK_SEEDED_MAP_H_
#define QUORVEL_WORKBOOK_SEEDED_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "workbook/seeded_hash.h"
#include "workbook/system/memory.h"

namespace workbook {

namespace seeded_map_internal {

inline constexpr std::size_t kGroupSlots = 15;

// The metadata of one group: a tag per slot, then the overflow byte.
struct alignas(16) Group {
  std::uint8_t tags[16];
};

inline constexpr std::uint32_t kSlotMask = (1u << kGroupSlots) - 1;

// The slots of g whose tag is `tag`, one bit each (bit i: slot i), portably:
// a byte of x ^ tag is zero exactly where the tag matches.
inline std::uint32_t match_portable(const Group& g, std::uint8_t tag) {
  std::uint32_t mask = 0;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t word;
    std::memcpy(&word, g.tags + 8 * half, 8);
    const std::uint64_t x = word ^ (0x0101010101010101ULL * tag);
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    // 0x80 in each byte of x that is zero, nothing elsewhere (exact: no
    // borrow crosses a byte).
    const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    // Gathers the eight high bits into one byte.
    const auto bits = static_cast<std::uint32_t>(
        ((zero >> 7) * 0x0102040810204080ULL) >> 56);
    mask |= bits << (8 * half);
  }
  return mask & kSlotMask;
}

inline std::uint32_t match(const Group& g, std::uint8_t tag) {
#if defined(__SSE2__)
  const __m128i tags =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.tags));
  const __m128i eq =
      _mm_cmpeq_epi8(tags, _mm_set1_epi8(static_cast<char>(tag)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(eq)) & kSlotMask;
#else
  return match_portable(g, tag);
#endif
}

inline int lowest_bit(std::uint32_t mask) { return __builtin_ctz(mask); }

// The hash of a key under a seed: every bit depends on every bit of both.
inline std::uint64_t hash_key(std::uint64_t seed, std::uint64_t key) {
  return seeded_hash(seed, key);
}
// The bits a key is hashed by: an unsigned number as it is, a coordinate
// packed.
template <typename Key>
std::uint64_t key_bits(const Key& key) {
  if constexpr (std::is_unsigned_v<Key>) {
    return key;
  } else {
    return key.packed();
  }
}

}  // namespace seeded_map_internal

template <typename Key, typename Value>
class SeededMap {
  using Group = seeded_map_internal::Group;
  static constexpr std::size_t kGroupSlots = seeded_map_internal::kGroupSlots;

 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<const Key, Value>;
  using size_type = std::size_t;

  static_assert(std::is_nothrow_move_constructible_v<Value>,
                "growth moves the values and must not fail half-way");

  template <bool kConst>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SeededMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference =
        std::conditional_t<kConst, const value_type&, value_type&>;
    using pointer = std::conditional_t<kConst, const value_type*, value_type*>;

    Iterator() = default;
    template <bool kOther, typename = std::enable_if_t<kConst && !kOther>>
    Iterator(const Iterator<kOther>& other)  // NOLINT: iterator to const
        : map_(other.map_), at_(other.at_) {}

    reference operator*() const { return map_->slots_[at_]; }
    pointer operator->() const { return &map_->slots_[at_]; }
    Iterator& operator++() {
      at_ = map_->next_full(at_ + 1);
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.at_ == b.at_;
    }
    // The slot the iterator stands at.
    std::size_t slot() const { return at_; }

   private:
    friend class SeededMap;
    template <bool>
    friend class Iterator;
    using Map = std::conditional_t<kConst, const SeededMap, SeededMap>;
    Iterator(Map* map, std::size_t at) : map_(map), at_(at) {}
    Map* map_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  // An empty map with a fresh seed from the process-wide random source.
  SeededMap() : seed_(next_map_seed()) {}
  // An empty map with the given seed (equal seeds, equal orders).
  explicit SeededMap(std::uint64_t seed) : seed_(seed) {}

  // Same seed, same capacity, each value copied into the slot it holds in
  // other: the copy iterates in other's order.
  SeededMap(const SeededMap& other) : seed_(other.seed_) {
    if (other.groups_ == 0) return;
    allocate(other.groups_);
    std::size_t done = 0;
    try {
      const std::size_t n = slot_count();
      for (; done < n; ++done) {
        // Copying a handle writes its holder's count, a cache miss each:
        // the copy asks for the holders a few slots ahead, in the loop
        // itself (see walk).
        if constexpr (requires { other.slots_[0].second.get(); }) {
          if (done + kCopyAhead < n && other.full(done + kCopyAhead)) {
            __builtin_prefetch(other.slots_[done + kCopyAhead].second.get(), 1);
          }
        }
        if (other.full(done)) {
          ::new (static_cast<void*>(&slots_[done]))
              value_type(other.slots_[done]);
        }
      }
    } catch (...) {
      for (std::size_t k = 0; k < done; ++k) {
        if (other.full(k)) slots_[k].~value_type();
      }
      deallocate();
      throw;
    }
    std::memcpy(static_cast<void*>(groups_ptr_), other.groups_ptr_,
                groups_ * sizeof(Group));
    size_ = other.size_;
    changes_ = other.changes_;
  }

  SeededMap(SeededMap&& other) noexcept
      : seed_(other.seed_),
        groups_ptr_(std::exchange(other.groups_ptr_, nullptr)),
        slots_(std::exchange(other.slots_, nullptr)),
        groups_(std::exchange(other.groups_, 0)),
        size_(std::exchange(other.size_, 0)),
        changes_(other.changes_) {
    ++other.changes_;
  }

  SeededMap& operator=(const SeededMap& other) {
    if (this != &other) *this = SeededMap(other);
    return *this;
  }
  SeededMap& operator=(SeededMap&& other) noexcept {
    if (this != &other) {
      destroy();
      seed_ = other.seed_;
      groups_ptr_ = std::exchange(other.groups_ptr_, nullptr);
      slots_ = std::exchange(other.slots_, nullptr);
      groups_ = std::exchange(other.groups_, 0);
      size_ = std::exchange(other.size_, 0);
      // The taken state may repeat neither this map's past states nor
      // other's later ones.
      changes_ = std::max(changes_, other.changes_) + 1;
      ++other.changes_;
    }
    return *this;
  }

  ~SeededMap() { destroy(); }

  // SIZE AND SEED

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint64_t seed() const { return seed_; }
  // The most keys the slots take before the table grows.
  std::size_t max_load() const { return max_load_for(groups_); }

  // A count of the changes made to this map (insertions, growth, moves):
  // while it and the seed stay the same, the map holds the same keys in
  // the same slots. For caches of what the slots hold.
  std::uint64_t changes() const { return changes_; }

  // Makes room for n keys, so that inserting up to n keys in all neither
  // allocates nor moves a slot. Throws std::bad_alloc (nothing changed).
  void reserve(std::size_t n) {
    if (n > max_load()) rehash(groups_for(n));
  }

  // ITERATION, in slot order

  iterator begin() { return iterator(this, next_full(0)); }
  iterator end() { return iterator(this, slot_count()); }
  const_iterator begin() const { return const_iterator(this, next_full(0)); }
  const_iterator end() const { return const_iterator(this, slot_count()); }

  // SLOTS: a walk of part of the map, for a walk in parallel ranges.

  // The number of slots; slot positions are [0, slot_count()).
  std::size_t slot_count() const { return groups_ * kGroupSlots; }
  // Whether slot k holds a value.
  bool full(std::size_t k) const {
    return groups_ptr_[k / kGroupSlots].tags[k % kGroupSlots] != 0;
  }
  // REQUIRES: full(k).
  const value_type& slot(std::size_t k) const { return slots_[k]; }

  // Calls f(k, slot(k)) for each full slot k in [lo, hi), in order, until f
  // returns true; returns whether one did.
  template <typename F>
  bool visit(std::size_t lo, std::size_t hi, F&& f) const {
    return walk<false>(lo, hi, f);
  }

  // As visit, for values that point somewhere (a get() such as a handle's):
  // before f meets the slots of a group, asks the memory system for what
  // the values two groups further on point at (their first 128 bytes), so
  // that a walk reading those finds them in cache.
  template <typename F>
  bool visit_asking_ahead(std::size_t lo, std::size_t hi, F&& f) const {
    return walk<true>(lo, hi, f);
  }

  // LOOKUP

  iterator find(const Key& key) { return iterator(this, find_slot(key)); }
  const_iterator find(const Key& key) const {
    return const_iterator(this, find_slot(key));
  }
  // The value of key, or nullptr.
  const Value* find_value(const Key& key) const {
    const std::size_t k = find_slot(key);
    return k == slot_count() ? nullptr : &slots_[k].second;
  }
  bool contains(const Key& key) const { return find_slot(key) != slot_count(); }
  std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }
  // Throws std::out_of_range when key has no value.
  const Value& at(const Key& key) const {
    const Value* v = find_value(key);
    if (v == nullptr) throw std::out_of_range("SeededMap::at: no such key");
    return *v;
  }

  // INSERTION

  // The slot of key, with a value made from args when key had none. When
  // making the value throws, the map holds what it held.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args) {
    const std::uint64_t h = hash(key);
    std::size_t k = find_slot(key, h);
    if (k != slot_count()) return {iterator(this, k), false};
    // The value is made before its slot is touched: whatever atomic steps
    // making it takes need not wait for the write of a slot that is likely
    // not in cache, and should it throw, the map is as it was.
    Value value(std::forward<Args>(args)...);
    if (size_ >= max_load()) rehash(groups_for(size_ + 1));
    k = free_slot(h);
    ::new (static_cast<void*>(&slots_[k]))
        value_type(std::piecewise_construct, std::forward_as_tuple(key),
                   std::forward_as_tuple(std::move(value)));
    groups_ptr_[k / kGroupSlots].tags[k % kGroupSlots] = tag_of(h);
    ++size_;
    ++changes_;
    return {iterator(this, k), true};
  }

  template <typename V>
  std::pair<iterator, bool> emplace(const Key& key, V&& value) {
    return try_emplace(key, std::forward<V>(value));
  }

  template <typename V>
  std::pair<iterator, bool> insert_or_assign(const Key& key, V&& value) {
    auto [it, inserted] = try_emplace(key, std::forward<V>(value));
    if (!inserted) {
      it->second = std::forward<V>(value);
      ++changes_;
    }
    return {it, inserted};
  }

 private:
  template <bool>
  friend class Iterator;

  // How far ahead a copy asks for the values it will copy.
  static constexpr std::size_t kCopyAhead = 16;

  // The full slots of group g within [lo, hi), one bit each.
  std::uint32_t full_in(std::size_t g, std::size_t lo, std::size_t hi) const {
    const std::size_t base = g * kGroupSlots;
    std::uint32_t mask = full_mask(groups_ptr_[g]);
    if (lo > base) mask &= ~((1u << (lo - base)) - 1);
    if (hi - base < kGroupSlots) mask &= (1u << (hi - base)) - 1;
    return mask;
  }

  // The walk of visit (kAsk false) and visit_asking_ahead: groups of slots
  // in order, and when asking, the pointees of group g + kAheadGroups (a
  // dozen or so cells ahead at the table's loads), the slots those asks
  // read further on still. The prefetches stand in this loop itself: a
  // helper function holding nothing but prefetches may be judged free of
  // effects and dropped.
  template <bool kAsk, typename F>
  bool walk(std::size_t lo, std::size_t hi, F& f) const {
    if (lo >= hi) return false;
    constexpr std::size_t kAheadGroups = 2;
    constexpr std::size_t kSlotsAheadGroups = 6;
    const std::size_t first = lo / kGroupSlots;
    const std::size_t end = (hi + kGroupSlots - 1) / kGroupSlots;
    std::size_t asked = first;  // the groups below it have been asked for
    for (std::size_t g = first; g < end; ++g) {
      if constexpr (kAsk) {
        if (g + kSlotsAheadGroups < end) {
          const char* at = reinterpret_cast<const char*>(
              slots_ + (g + kSlotsAheadGroups) * kGroupSlots);
          for (std::size_t b = 0; b < kGroupSlots * sizeof(value_type);
               b += 64) {
            __builtin_prefetch(at + b);
          }
        }
        for (const std::size_t stop = std::min(end, g + kAheadGroups + 1);
             asked < stop; ++asked) {
          for (std::uint32_t m = full_in(asked, lo, hi); m != 0; m &= m - 1) {
            // The pointee's first and last byte: one line or two.
            const auto* q = slots_[asked * kGroupSlots +
                                   static_cast<std::size_t>(
                                       seeded_map_internal::lowest_bit(m))]
                                .second.get();
            const char* p = reinterpret_cast<const char*>(q);
            __builtin_prefetch(p, 1);
            __builtin_prefetch(p + sizeof(*q) - 1, 1);
          }
        }
      }
      for (std::uint32_t m = full_in(g, lo, hi); m != 0; m &= m - 1) {
        const std::size_t k =
            g * kGroupSlots +
            static_cast<std::size_t>(seeded_map_internal::lowest_bit(m));
        if (f(k, slots_[k])) return true;
      }
    }
    return false;
  }

  static std::size_t max_load_for(std::size_t groups) {
    return groups * kGroupSlots * 7 / 8;
  }
  // The smallest power-of-two group count whose max_load holds n.
  static std::size_t groups_for(std::size_t n) {
    std::size_t groups = 1;
    while (max_load_for(groups) < n) {
      if (groups > std::numeric_limits<std::size_t>::max() / 2 /
                       (kGroupSlots * sizeof(value_type) + sizeof(Group))) {
        throw std::bad_alloc();
      }
      groups *= 2;
    }
    return groups;
  }

  std::uint64_t hash(const Key& key) const {
    return seeded_map_internal::hash_key(seed_,
                                         seeded_map_internal::key_bits(key));
  }
  // The tag: the hash's low byte, 0 (an empty slot's) taken as 1.
  static std::uint8_t tag_of(std::uint64_t h) {
    const auto t = static_cast<std::uint8_t>(h);
    return static_cast<std::uint8_t>(t + (t == 0));
  }
  // The overflow bit: three hash bits that neither the tag nor the home
  // group uses.
  static std::uint8_t overflow_bit(std::uint64_t h) {
    return static_cast<std::uint8_t>(1u << ((h >> 8) & 7));
  }
  std::size_t home(std::uint64_t h) const {
    return static_cast<std::size_t>(h >> 32) & (groups_ - 1);
  }
  static std::uint32_t full_mask(const Group& g) {
    return ~seeded_map_internal::match(g, 0) & seeded_map_internal::kSlotMask;
  }

  std::size_t find_slot(const Key& key) const { return find_slot(key, hash(key)); }
  std::size_t find_slot(const Key& key, std::uint64_t h) const {
    if (size_ == 0) return slot_count();
    const std::uint8_t tag = tag_of(h);
    const std::size_t last = groups_ - 1;
    std::size_t g = home(h);
    for (std::size_t step = 0;;) {
      const Group& group = groups_ptr_[g];
      const value_type* in_group = slots_ + g * kGroupSlots;
      const std::uint32_t matches = seeded_map_internal::match(group, tag);
      // Asking for the group's first line of slots as soon as a tag matches
      // measured faster than reading the matched slot alone.
      if (matches != 0) __builtin_prefetch(in_group);
      // Most lookups meet their key at the first tag that matches.
      for (std::uint32_t mask = matches; mask != 0; mask &= mask - 1) {
        const std::size_t n =
            static_cast<std::size_t>(seeded_map_internal::lowest_bit(mask));
        if (in_group[n].first == key) [[likely]] {
          return g * kGroupSlots + n;
        }
      }
      if ((group.tags[kGroupSlots] & overflow_bit(h)) == 0) [[likely]] {
        return slot_count();
      }
      if (step == last) return slot_count();
      ++step;
      g = (g + step) & last;
    }
  }

  // The slot a key of hash h goes to, marking the full groups it passes.
  // REQUIRES: size_ < max_load(), so a group on the path has room.
  std::size_t free_slot(std::uint64_t h) {
    const std::uint8_t bit = overflow_bit(h);
    std::size_t g = home(h);
    for (std::size_t step = 0;; ++step) {
      Group& group = groups_ptr_[g];
      const std::uint32_t empty = seeded_map_internal::match(group, 0);
      if (empty != 0) {
        return g * kGroupSlots +
               static_cast<std::size_t>(seeded_map_internal::lowest_bit(empty));
      }
      group.tags[kGroupSlots] |= bit;
      g = (g + step + 1) & (groups_ - 1);
    }
  }

  std::size_t next_full(std::size_t k) const {
    const std::size_t n = slot_count();
    while (k < n) {
      const std::size_t g = k / kGroupSlots;
      const std::size_t base = g * kGroupSlots;
      const std::uint32_t mask =
          full_mask(groups_ptr_[g]) & ~((1u << (k - base)) - 1);
      if (mask != 0) {
        return base +
               static_cast<std::size_t>(seeded_map_internal::lowest_bit(mask));
      }
      k = base + kGroupSlots;
    }
    return n;
  }

  // Sets up empty storage for `groups` groups (no value constructed).
  void allocate(std::size_t groups) {
    const std::size_t bytes = storage_bytes(groups);
    char* p = BigAllocator<char>().allocate(bytes);
    groups_ptr_ = reinterpret_cast<Group*>(p);
    std::memset(static_cast<void*>(p), 0, groups * sizeof(Group));
    slots_ = reinterpret_cast<value_type*>(p + groups * sizeof(Group));
    groups_ = groups;
  }
  static std::size_t storage_bytes(std::size_t groups) {
    return groups * (sizeof(Group) + kGroupSlots * sizeof(value_type));
  }
  void deallocate() noexcept {
    if (groups_ptr_ != nullptr) {
      BigAllocator<char>().deallocate(reinterpret_cast<char*>(groups_ptr_),
                                      storage_bytes(groups_));
    }
    groups_ptr_ = nullptr;
    slots_ = nullptr;
    groups_ = 0;
  }
  void destroy() noexcept {
    if constexpr (!std::is_trivially_destructible_v<value_type>) {
      if (size_ != 0) {
        visit(0, slot_count(), [](std::size_t, const value_type& v) {
          const_cast<value_type&>(v).~value_type();
          return false;
        });
      }
    }
    deallocate();
    size_ = 0;
  }

  // Moves every value, in slot order, into a table of `groups` groups.
  void rehash(std::size_t groups) {
    SeededMap fresh(seed_);
    fresh.allocate(groups);  // the only step that may throw
    visit(0, slot_count(), [&](std::size_t, const value_type& v) {
      auto& from = const_cast<value_type&>(v);
      const std::uint64_t h = hash(from.first);
      const std::size_t k = fresh.free_slot(h);
      ::new (static_cast<void*>(&fresh.slots_[k])) value_type(
          std::piecewise_construct, std::forward_as_tuple(from.first),
          std::forward_as_tuple(std::move(from.second)));
      fresh.groups_ptr_[k / kGroupSlots].tags[k % kGroupSlots] = tag_of(h);
      // Ended here, while its slot is in cache, not in a pass of its own.
      from.~value_type();
      return false;
    });
    fresh.size_ = size_;
    const std::uint64_t changes = changes_ + 1;
    size_ = 0;  // every value has moved out and ended: destroy() frees only
    destroy();
    *this = std::move(fresh);
    changes_ = changes;
  }

  std::uint64_t seed_;
  Group* groups_ptr_ = nullptr;
  value_type* slots_ = nullptr;
  std::size_t groups_ = 0;  // a power of two, or 0 before the first key
  std::size_t size_ = 0;
  std::uint64_t changes_ = 0;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SEEDED_MAP_H_
