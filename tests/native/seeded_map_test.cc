#include "workbook/seeded_map.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "workbook/seeded_hash.h"
#include "workbook/structs/coordinate.h"
#include "workbook/system/shared.h"

namespace workbook {
namespace {

using seeded_map_internal::Group;
using seeded_map_internal::kGroupSlots;

// What a map shows of itself: each full slot with its key and value, in
// iteration order.
template <typename K, typename V>
std::vector<std::tuple<std::size_t, K, V>> Snapshot(const SeededMap<K, V>& m) {
  std::vector<std::tuple<std::size_t, K, V>> out;
  for (auto it = m.begin(); it != m.end(); ++it) {
    out.emplace_back(it.slot(), it->first, it->second);
  }
  return out;
}

template <typename K, typename V>
std::vector<K> Keys(const SeededMap<K, V>& m) {
  std::vector<K> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Every key of the oracle found with its value, nothing else iterated.
template <typename K, typename V, typename Oracle>
void ExpectHolds(const SeededMap<K, V>& m, const Oracle& oracle) {
  ASSERT_EQ(m.size(), oracle.size());
  for (const auto& [k, v] : oracle) {
    const V* got = m.find_value(k);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(*got, v);
  }
  std::size_t n = 0;
  for (const auto& [k, v] : m) {
    auto it = oracle.find(k);
    ASSERT_NE(it, oracle.end());
    ASSERT_EQ(it->second, v);
    ++n;
  }
  ASSERT_EQ(n, oracle.size());
}

// ---------------------------------------------------------------------------
// Growth, for each key type the model uses.

template <typename K>
K KeyOf(std::uint64_t i) {
  if constexpr (std::is_same_v<K, Coordinate>) {
    // Rows of 1000 cells, as a sheet is filled.
    return Coordinate{static_cast<std::uint32_t>(i / 1000 + 1),
                      static_cast<std::uint16_t>(i % 1000 + 1)};
  } else {
    return static_cast<K>(i);
  }
}

struct GrowthCase {
  const char* name;
  std::size_t n;
  bool reserve;
  bool shuffled;
  friend void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }
};

class SeededMapGrowth : public ::testing::TestWithParam<GrowthCase> {
 protected:
  template <typename K>
  void Run(std::size_t n) {
    const GrowthCase& c = GetParam();
    std::vector<std::uint64_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    if (c.shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
    SeededMap<K, std::uint64_t> m;
    if (c.reserve) m.reserve(n);
    const std::size_t slots = m.slot_count();
    const std::uint64_t seed = m.seed();
    for (std::uint64_t i : order) {
      ASSERT_TRUE(m.try_emplace(KeyOf<K>(i), i * 3 + 1).second);
      ASSERT_LE(m.size(), m.max_load());
      if (c.reserve) {
        ASSERT_EQ(m.slot_count(), slots);
      }
    }
    EXPECT_EQ(m.seed(), seed);
    EXPECT_EQ(m.size(), n);
    EXPECT_EQ(m.empty(), n == 0);
    // A second insertion of each key finds it and leaves its value.
    for (std::uint64_t i : order) {
      auto [it, inserted] = m.try_emplace(KeyOf<K>(i), std::uint64_t{0});
      ASSERT_FALSE(inserted);
      ASSERT_EQ(it->second, i * 3 + 1);
      ASSERT_EQ(m.at(KeyOf<K>(i)), i * 3 + 1);
    }
    EXPECT_EQ(m.size(), n);
    // Iteration gives each key once.
    std::size_t iterated = 0;
    std::vector<bool> seen(n);
    for (const auto& [k, v] : m) {
      ASSERT_EQ(v % 3, 1u);
      const std::uint64_t i = v / 3;
      ASSERT_LT(i, n);
      ASSERT_TRUE(k == KeyOf<K>(i)) << i;
      ASSERT_FALSE(seen[i]) << i;
      seen[i] = true;
      ++iterated;
    }
    EXPECT_EQ(iterated, n);
    // Keys just past the inserted ones are absent (where the key type has
    // room for them).
    const std::uint64_t limit =
        std::is_same_v<K, std::uint16_t> ? 65536 : std::uint64_t{1} << 32;
    for (std::uint64_t i = n; i < std::min<std::uint64_t>(n + 2000, limit);
         ++i) {
      ASSERT_FALSE(m.contains(KeyOf<K>(i))) << i;
      ASSERT_EQ(m.find(KeyOf<K>(i)), m.end());
      ASSERT_EQ(m.count(KeyOf<K>(i)), 0u);
    }
    if (n < limit) {
      EXPECT_THROW(m.at(KeyOf<K>(n)), std::out_of_range);
    }
  }
};

TEST_P(SeededMapGrowth, EveryKeyFoundWithinLoad) {
  const std::size_t n = GetParam().n;
  Run<std::uint32_t>(n);
  Run<Coordinate>(n);
  Run<std::uint16_t>(std::min<std::size_t>(n, 65536));
}

// Sizes around the first group's load (13 of 15 slots) and past it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SeededMapGrowth,
    ::testing::Values(GrowthCase{"empty", 0, false, false},
                      GrowthCase{"empty_reserved", 0, true, false},
                      GrowthCase{"one_group_full", 13, false, false},
                      GrowthCase{"one_past_group", 14, false, true},
                      GrowthCase{"reserved_14", 14, true, false},
                      GrowthCase{"thousands", 5000, false, true},
                      GrowthCase{"reserved_thousands", 5000, true, true},
                      GrowthCase{"many_in_order", 200000, false, false},
                      GrowthCase{"many_reserved", 200000, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// max_load() is the most keys that fit: reserve(max_load()) keeps the slots,
// one more key grows the table.
TEST(SeededMap, ReserveAtLoadBoundary) {
  for (std::size_t n : {1u, 13u, 14u, 26u, 27u, 1000u}) {
    SeededMap<std::uint32_t, int> m(42);
    m.reserve(n);
    const std::size_t slots = m.slot_count();
    ASSERT_GE(m.max_load(), n);
    const std::size_t load = m.max_load();
    for (std::uint32_t i = 0; i < load; ++i) m.try_emplace(i, 0);
    EXPECT_EQ(m.slot_count(), slots) << n;
    m.try_emplace(static_cast<std::uint32_t>(load), 0);
    EXPECT_GT(m.slot_count(), slots) << n;
    EXPECT_LE(m.size(), m.max_load());
    // reserve() of no more than the load changes nothing.
    const std::size_t grown = m.slot_count();
    m.reserve(m.size());
    EXPECT_EQ(m.slot_count(), grown);
  }
}

// ---------------------------------------------------------------------------
// Collisions under one seed.

constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ULL;

std::uint8_t TagByte(std::uint64_t h) { return static_cast<std::uint8_t>(h); }
// The home group's bits for tables of up to 64 groups.
std::uint64_t Home6(std::uint64_t h) { return (h >> 32) & 63; }
std::uint64_t OverflowBits(std::uint64_t h) { return (h >> 8) & 7; }

struct CollisionCase {
  const char* name;
  bool same_home;      // low 6 bits of the home group
  bool same_tag;       // tag byte (0 and 1 both count as tag 1)
  bool same_overflow;  // overflow bit
  std::size_t keys;
  std::size_t filler;  // random other keys, inserted among them
  friend void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }
};

class SeededMapCollisions : public ::testing::TestWithParam<CollisionCase> {};

// Keys picked by brute force so that all collide as the case asks; the
// absent keys collide the same way, so a failed lookup walks the same path.
TEST_P(SeededMapCollisions, FoundAndAbsentAlongLongPaths) {
  const CollisionCase& c = GetParam();
  // A key whose hash's low byte is 0, so its tag is 1, the tag of two bytes.
  std::uint64_t target = 0;
  for (std::uint32_t k = 0; TagByte(target = seeded_hash(kSeed, k)) != 0; ++k) {
  }
  auto tag = [](std::uint64_t h) {
    const std::uint8_t t = TagByte(h);
    return t == 0 ? 1 : t;
  };
  auto collides = [&](std::uint64_t h) {
    return (!c.same_home || Home6(h) == Home6(target)) &&
           (!c.same_tag || tag(h) == tag(target)) &&
           (!c.same_overflow || OverflowBits(h) == OverflowBits(target));
  };
  std::vector<std::uint32_t> hits;
  std::vector<std::uint32_t> absent;
  bool tag_byte_seen[2] = {false, false};
  for (std::uint32_t k = 0; hits.size() < c.keys || absent.size() < 64; ++k) {
    const std::uint64_t h = seeded_hash(kSeed, k);
    if (!collides(h)) continue;
    if (TagByte(h) < 2) tag_byte_seen[TagByte(h)] = true;
    (hits.size() < c.keys ? hits : absent).push_back(k);
  }
  std::mt19937_64 rng(c.keys);
  std::vector<std::uint32_t> order = hits;
  std::unordered_map<std::uint32_t, std::uint64_t> oracle;
  for (std::uint32_t k : hits) oracle[k] = k * 5ULL;
  const std::set<std::uint32_t> taken(absent.begin(), absent.end());
  while (oracle.size() < c.keys + c.filler) {
    const auto k = static_cast<std::uint32_t>(rng());
    if (taken.count(k) || oracle.count(k)) continue;
    oracle[k] = k * 5ULL;
    order.push_back(k);
  }
  std::shuffle(order.begin(), order.end(), rng);

  SeededMap<std::uint32_t, std::uint64_t> m(kSeed);
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(m.try_emplace(order[i], order[i] * 5ULL).second);
    // Keys that went in before a growth are still found after it.
    if (i % 97 == 0) {
      for (std::size_t j = 0; j <= i; ++j) ASSERT_TRUE(m.contains(order[j]));
    }
  }
  ExpectHolds(m, oracle);
  for (std::uint32_t k : absent) {
    ASSERT_FALSE(m.contains(k)) << k;
    ASSERT_EQ(m.find_value(k), nullptr);
  }
  // The keys did crowd one home group: it is full.
  if (c.same_home && c.filler == 0) {
    const std::size_t groups = m.slot_count() / kGroupSlots;
    ASSERT_LE(groups, 64u);
    const std::size_t home = Home6(target) & (groups - 1);
    for (std::size_t k = 0; k < kGroupSlots; ++k) {
      EXPECT_TRUE(m.full(home * kGroupSlots + k)) << k;
    }
  }
  // Hash bytes 0 and 1 share tag 1: both kinds are among the keys.
  if (c.same_tag) {
    EXPECT_TRUE(tag_byte_seen[0] && tag_byte_seen[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeededMapCollisions,
    ::testing::Values(
        CollisionCase{"same_home", true, false, false, 600, 0},
        CollisionCase{"same_home_among_others", true, false, false, 300, 3000},
        CollisionCase{"same_tag", false, true, false, 2000, 0},
        CollisionCase{"same_home_and_tag", true, true, false, 200, 0},
        CollisionCase{"same_home_and_tag_among_others", true, true, false, 120,
                      800},
        CollisionCase{"same_home_tag_and_overflow_bit", true, true, true, 60,
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

// A table filled to its load by keys that all share one home group, so every
// group on the path is full and has every overflow bit set: a failed lookup
// must still end, and say absent.
TEST(SeededMap, FailedLookupEndsInTableFullOfOverflow) {
  for (std::size_t groups : {1u, 2u, 4u, 8u}) {
    SeededMap<std::uint32_t, int> m(kSeed);
    m.reserve(groups * kGroupSlots * 7 / 8);
    ASSERT_EQ(m.slot_count(), groups * kGroupSlots);
    const std::uint64_t home = seeded_hash(kSeed, 0) >> 32;
    std::uint32_t k = 0;
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> out;
    while (m.size() < m.max_load() || out.size() < 200) {
      const std::uint64_t h = seeded_hash(kSeed, k);
      if (((h >> 32) & (groups - 1)) == (home & (groups - 1))) {
        if (m.size() < m.max_load()) {
          m.try_emplace(k, 1);
          in.push_back(k);
        } else {
          out.push_back(k);
        }
      }
      ++k;
    }
    ASSERT_EQ(m.slot_count(), groups * kGroupSlots);
    for (std::uint32_t key : in) ASSERT_TRUE(m.contains(key));
    for (std::uint32_t key : out) ASSERT_FALSE(m.contains(key)) << groups;
  }
}

// ---------------------------------------------------------------------------
// Copies and moves keep the order.

// Long enough that a shallow copy would show under the sanitizers.
std::string ValueText(std::uint32_t k) {
  return "value of key " + std::to_string(k) + " padded past small strings";
}

using TextMap = SeededMap<std::uint32_t, std::string>;

// A random history: some keys, maybe a reserve first or midway, so the
// table grows from different sizes.
TextMap RandomHistory(std::mt19937_64& rng) {
  TextMap m;
  const std::size_t n = rng() % 3000;
  if (rng() % 2) m.reserve(rng() % 4000);
  const std::size_t reserve_at = rng() % (n + 1);
  const std::uint32_t range = rng() % 2 ? 1u << 31 : 6000;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == reserve_at && rng() % 2) m.reserve(m.size() + rng() % 5000);
    const auto k = static_cast<std::uint32_t>(rng() % range);
    m.try_emplace(k, ValueText(k));
  }
  return m;
}

void ExpectSameOrder(const TextMap& a, const TextMap& b) {
  ASSERT_EQ(a.seed(), b.seed());
  ASSERT_EQ(a.slot_count(), b.slot_count());
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(Snapshot(a), Snapshot(b));
}

class SeededMapCopy : public ::testing::TestWithParam<int> {};

TEST_P(SeededMapCopy, KeepsOrderAndIsIndependent) {
  std::mt19937_64 rng(GetParam());
  TextMap source = RandomHistory(rng);
  const auto before = Snapshot(source);

  TextMap copy = source;
  ExpectSameOrder(source, copy);
  EXPECT_EQ(copy.changes(), source.changes());
  TextMap copy_of_copy = copy;
  ExpectSameOrder(source, copy_of_copy);
  TextMap assigned = RandomHistory(rng);
  assigned = source;
  ExpectSameOrder(source, assigned);
  // The copy's metadata is whole: every key is found in it too.
  for (const auto& [k, v] : source) {
    const std::string* found = copy.find_value(k);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(*found, v);
  }

  // The same insertions into source and copy land in the same slots.
  TextMap twin = source;
  std::vector<std::uint32_t> extra;
  for (int i = 0; i < 500; ++i) extra.push_back(static_cast<std::uint32_t>(rng()));
  for (std::uint32_t k : extra) {
    twin.try_emplace(k, ValueText(k));
    copy_of_copy.try_emplace(k, ValueText(k));
  }
  ExpectSameOrder(twin, copy_of_copy);

  // Changing a copy leaves the source as it was, and the other way round.
  copy.insert_or_assign(extra[0], std::string("changed in the copy"));
  if (!before.empty()) {
    copy.insert_or_assign(std::get<1>(before[0]), std::string("changed"));
  }
  EXPECT_EQ(Snapshot(source), before);
  EXPECT_EQ(Snapshot(assigned), before);
  const auto copied = Snapshot(assigned);
  for (std::uint32_t k : extra) source.try_emplace(k, ValueText(k));
  EXPECT_EQ(Snapshot(assigned), copied);

  // A move takes the order; the moved-from map is empty and usable.
  TextMap moved = std::move(assigned);
  EXPECT_EQ(Snapshot(moved), before);
  EXPECT_EQ(assigned.size(), 0u);  // NOLINT: use after move is the point
  EXPECT_TRUE(assigned.begin() == assigned.end());
  for (const auto& [slot, k, v] : copied) ASSERT_FALSE(assigned.contains(k));
  assigned.try_emplace(7, ValueText(7));
  EXPECT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned.at(7), ValueText(7));
  TextMap move_assigned = RandomHistory(rng);
  move_assigned = std::move(moved);
  EXPECT_EQ(Snapshot(move_assigned), before);
  EXPECT_TRUE(moved.empty());  // NOLINT
  moved.try_emplace(9, ValueText(9));
  EXPECT_EQ(moved.at(9), ValueText(9));

  // Self-assignment keeps the map.
  TextMap& alias = move_assigned;
  move_assigned = alias;
  EXPECT_EQ(Snapshot(move_assigned), before);
}

INSTANTIATE_TEST_SUITE_P(Histories, SeededMapCopy, ::testing::Range(0, 24));

// An empty map copies and moves too, and a copy of an empty map grows
// under its source's seed.
TEST(SeededMap, EmptyCopyKeepsSeed) {
  TextMap empty(kSeed);
  TextMap copy = empty;
  EXPECT_EQ(copy.seed(), kSeed);
  EXPECT_EQ(copy.slot_count(), 0u);
  EXPECT_TRUE(copy.begin() == copy.end());
  TextMap same(kSeed);
  for (std::uint32_t k = 0; k < 100; ++k) {
    copy.try_emplace(k, ValueText(k));
    same.try_emplace(k, ValueText(k));
  }
  EXPECT_EQ(Snapshot(copy), Snapshot(same));
  EXPECT_TRUE(empty.empty());
}

// ---------------------------------------------------------------------------
// Seeds and order.

// Each new map draws its own seed.
TEST(SeededMap, NewMapsDrawFreshSeeds) {
  std::set<std::uint64_t> seeds;
  for (int i = 0; i < 64; ++i) seeds.insert(SeededMap<std::uint32_t, int>().seed());
  EXPECT_EQ(seeds.size(), 64u);
}

// The order comes from the seed: other seeds, other orders for the same
// keys; the same seed and the same insertions, the same order (whatever
// the keys, and whether the table grew or was reserved the same way).
TEST(SeededMap, OrderFollowsSeedNotKeys) {
  std::mt19937_64 rng(3);
  for (std::size_t n : {40u, 1000u, 20000u}) {
    std::vector<std::uint32_t> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back(static_cast<std::uint32_t>(i));
    std::set<std::vector<std::uint32_t>> orders;
    for (int s = 0; s < 8; ++s) {
      SeededMap<std::uint32_t, int> a;
      SeededMap<std::uint32_t, int> b(a.seed());
      for (std::uint32_t k : keys) {
        a.try_emplace(k, 0);
        b.try_emplace(k, 1);
      }
      const auto order = Keys(a);
      EXPECT_EQ(order, Keys(b));
      // Neither the keys' order nor their reverse.
      EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
      EXPECT_FALSE(std::is_sorted(order.rbegin(), order.rend()));
      orders.insert(order);
    }
    EXPECT_EQ(orders.size(), 8u) << n;
    std::shuffle(keys.begin(), keys.end(), rng);
  }
}

// ---------------------------------------------------------------------------
// The slot interface.

struct Visited {
  std::size_t slot;
  const void* entry;
  friend bool operator==(const Visited&, const Visited&) = default;
};

template <typename Map>
std::vector<Visited> VisitRange(const Map& m, std::size_t lo, std::size_t hi) {
  std::vector<Visited> out;
  EXPECT_FALSE(m.visit(lo, hi, [&](std::size_t k, const auto& entry) {
    out.push_back({k, &entry});
    return false;
  }));
  return out;
}

// What visit(lo, hi) must give, from full() and slot().
template <typename Map>
std::vector<Visited> FullSlots(const Map& m, std::size_t lo, std::size_t hi) {
  std::vector<Visited> out;
  for (std::size_t k = lo; k < hi; ++k) {
    if (m.full(k)) out.push_back({k, &m.slot(k)});
  }
  return out;
}

class SeededMapVisit : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SeededMapVisit, RangesGiveTheFullSlotsInOrder) {
  const std::size_t n = GetParam();
  std::mt19937_64 rng(n);
  SeededMap<Coordinate, std::uint32_t> m;
  for (std::size_t i = 0; i < n; ++i) {
    m.try_emplace(Coordinate{static_cast<std::uint32_t>(rng() % 5000),
                             static_cast<std::uint16_t>(rng() % 50)},
                  static_cast<std::uint32_t>(i));
  }
  const std::size_t slots = m.slot_count();
  std::vector<Visited> iterated;
  for (auto it = m.begin(); it != m.end(); ++it) {
    iterated.push_back({it.slot(), &*it});
  }
  ASSERT_EQ(iterated.size(), m.size());
  ASSERT_EQ(FullSlots(m, 0, slots), iterated);
  ASSERT_EQ(VisitRange(m, 0, slots), iterated);
  for (const Visited& v : iterated) ASSERT_EQ(&m.slot(v.slot), v.entry);

  // Every range of a small table; random ones (and group edges) of a big one.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (slots <= 60) {
    for (std::size_t lo = 0; lo <= slots; ++lo) {
      for (std::size_t hi = lo; hi <= slots; ++hi) ranges.emplace_back(lo, hi);
    }
  } else {
    for (int i = 0; i < 300; ++i) {
      std::size_t lo = rng() % (slots + 1);
      std::size_t hi = rng() % (slots + 1);
      if (lo > hi) std::swap(lo, hi);
      ranges.emplace_back(lo, hi);
      const std::size_t edge = lo / kGroupSlots * kGroupSlots;
      ranges.emplace_back(edge, std::min(slots, edge + kGroupSlots));
      ranges.emplace_back(edge + 1, std::min(slots, edge + kGroupSlots - 1));
      ranges.emplace_back(lo, lo);
    }
  }
  for (auto [lo, hi] : ranges) {
    ASSERT_EQ(VisitRange(m, lo, hi), FullSlots(m, lo, hi)) << lo << ".." << hi;
  }

  // Stopping: f returning true on its j-th call ends the walk there.
  const std::size_t size = m.size();
  for (std::size_t j : {std::size_t{1}, std::size_t{2}, size / 2, size}) {
    if (j == 0 || j > size) continue;
    std::size_t calls = 0;
    std::size_t last = slots;
    EXPECT_TRUE(m.visit(0, slots, [&](std::size_t k, const auto&) {
      last = k;
      return ++calls == j;
    }));
    EXPECT_EQ(calls, j);
    EXPECT_EQ(last, iterated[j - 1].slot);
  }

  // The walks of a partition of the slots, joined, are the iteration.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::size_t> cuts = {0, slots};
    for (int i = 0; i < 7; ++i) cuts.push_back(rng() % (slots + 1));
    std::sort(cuts.begin(), cuts.end());
    std::vector<Visited> joined;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const auto piece = VisitRange(m, cuts[i], cuts[i + 1]);
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(joined, iterated);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SeededMapVisit,
                         ::testing::Values(0, 1, 13, 14, 40, 700, 30000));

// ---------------------------------------------------------------------------
// The portable group matcher against the SSE2 one.

void ExpectMatchersAgree(const Group& g) {
  for (int t = 0; t < 256; ++t) {
    const auto tag = static_cast<std::uint8_t>(t);
    ASSERT_EQ(seeded_map_internal::match_portable(g, tag),
              seeded_map_internal::match(g, tag))
        << "tag " << t;
  }
}

TEST(SeededMapMatch, PortableAgreesWithSse2) {
  // Plain loop as the third opinion: match must be the slots equal to tag.
  Group g{};
  for (int t = 0; t < 256; ++t) {
    for (int i = 0; i < 16; ++i) g.tags[i] = static_cast<std::uint8_t>(t);
    ExpectMatchersAgree(g);
    EXPECT_EQ(seeded_map_internal::match(g, static_cast<std::uint8_t>(t)),
              seeded_map_internal::kSlotMask);
  }
  std::mt19937_64 rng(11);
  for (int round = 0; round < 3000; ++round) {
    for (auto& b : g.tags) b = static_cast<std::uint8_t>(rng());
    ExpectMatchersAgree(g);
    const auto tag = static_cast<std::uint8_t>(rng());
    std::uint32_t plain = 0;
    for (std::size_t i = 0; i < kGroupSlots; ++i) {
      if (g.tags[i] == tag) plain |= 1u << i;
    }
    ASSERT_EQ(seeded_map_internal::match(g, tag), plain);
  }
  // Bytes next to each tag and to the bytes where a borrow or carry would
  // cross: a tag beside its neighbours, 0x00, 0x01, 0x7f, 0x80, 0xff.
  for (int t = 0; t < 256; ++t) {
    const std::uint8_t near[] = {
        static_cast<std::uint8_t>(t),         static_cast<std::uint8_t>(t + 1),
        static_cast<std::uint8_t>(t - 1),     static_cast<std::uint8_t>(t ^ 0x80),
        static_cast<std::uint8_t>(t ^ 0x01),  0x00, 0x01, 0x7f, 0x80, 0xff};
    for (int round = 0; round < 40; ++round) {
      for (auto& b : g.tags) b = near[rng() % std::size(near)];
      const auto tag = static_cast<std::uint8_t>(t);
      ASSERT_EQ(seeded_map_internal::match_portable(g, tag),
                seeded_map_internal::match(g, tag));
      const auto other = near[rng() % std::size(near)];
      ASSERT_EQ(seeded_map_internal::match_portable(g, other),
                seeded_map_internal::match(g, other));
    }
  }
}

// ---------------------------------------------------------------------------
// Failing value construction, changes().

struct Counts {
  long made = 0;
  long destroyed = 0;
};
Counts g_counts;

// Counts its lives, and checks it is destroyed once: a value destroyed twice
// or never shows in the counts.
class Counted {
 public:
  explicit Counted(int v) : v_(v) { ++g_counts.made; }
  Counted(const Counted& o) : v_(o.live()) { ++g_counts.made; }
  Counted(Counted&& o) noexcept : v_(o.live()) { ++g_counts.made; }
  Counted& operator=(const Counted& o) {
    live();
    v_ = o.live();
    return *this;
  }
  ~Counted() {
    live();
    magic_ = 0;
    ++g_counts.destroyed;
  }
  int value() const { return live(); }

 private:
  int live() const {
    EXPECT_EQ(magic_, kMagic) << "value used after its destruction";
    return v_;
  }
  static constexpr std::uint32_t kMagic = 0x5eed5eed;
  int v_;
  std::uint32_t magic_ = kMagic;
};

// Makes a Counted from v, but throws on the call numbered `fail_at`.
struct Maker {
  int v;
  int* calls;
  int fail_at;
  operator Counted() const {  // NOLINT: converts as the map constructs
    if (++*calls == fail_at) throw std::runtime_error("making failed");
    return Counted(v);
  }
};

struct ThrowCase {
  const char* name;
  int keys_before;  // the size when making throws
  bool reserved;    // room for one more, so no growth
  friend void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }
};

class SeededMapThrow : public ::testing::TestWithParam<ThrowCase> {};

// The map holds exactly what it held, in the same slots; later insertions
// work.
TEST_P(SeededMapThrow, FailedMakingLeavesMapAsItWas) {
  const ThrowCase& c = GetParam();
  const Counts start = g_counts;
  {
    SeededMap<std::uint32_t, Counted> m(kSeed);
    if (c.reserved) m.reserve(c.keys_before + 1);
    int calls = 0;
    for (int i = 0; i < c.keys_before; ++i) {
      m.try_emplace(static_cast<std::uint32_t>(i), Maker{i, &calls, -1});
    }
    std::map<std::uint32_t, int> before;
    for (const auto& [k, v] : m) before[k] = v.value();
    const auto order = Keys(m);
    const std::size_t slots = m.slot_count();
    const std::uint64_t changes = m.changes();

    calls = 0;
    const auto key = static_cast<std::uint32_t>(c.keys_before);
    EXPECT_THROW(m.try_emplace(key, Maker{-1, &calls, 1}), std::runtime_error);
    EXPECT_EQ(m.size(), before.size());
    EXPECT_FALSE(m.contains(key));
    std::map<std::uint32_t, int> after;
    for (const auto& [k, v] : m) after[k] = v.value();
    EXPECT_EQ(after, before);
    for (const auto& [k, v] : before) EXPECT_EQ(m.at(k).value(), v);
    // The value is made before anything moves: not even a map at its load
    // grows.
    EXPECT_EQ(m.slot_count(), slots);
    EXPECT_EQ(Keys(m), order);
    EXPECT_EQ(m.changes(), changes);
    // An existing key makes no value at all.
    if (c.keys_before > 0) {
      calls = 0;
      const std::uint64_t now = m.changes();
      EXPECT_FALSE(m.try_emplace(0, Maker{0, &calls, 1}).second);
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(m.changes(), now);
    }

    // Later insertions, the failed key among them, go in.
    for (int i = c.keys_before; i < c.keys_before + 40; ++i) {
      ASSERT_TRUE(m.try_emplace(static_cast<std::uint32_t>(i),
                                Maker{i, &calls, -1})
                      .second);
    }
    for (int i = 0; i < c.keys_before + 40; ++i) {
      ASSERT_EQ(m.at(static_cast<std::uint32_t>(i)).value(), i);
    }
    EXPECT_EQ(g_counts.made - start.made,
              g_counts.destroyed - start.destroyed + static_cast<long>(m.size()));
  }
  EXPECT_EQ(g_counts.made - start.made, g_counts.destroyed - start.destroyed);
}

// 13 and 26 fill one and two groups' load: the next key grows the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeededMapThrow,
    ::testing::Values(ThrowCase{"into_empty", 0, false},
                      ThrowCase{"no_growth", 5, false},
                      ThrowCase{"at_load", 13, false},
                      ThrowCase{"at_load_of_two_groups", 26, false},
                      ThrowCase{"at_load_reserved", 26, true},
                      ThrowCase{"large_at_load", 1680, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeededMap, InsertOrAssignReplaces) {
  SeededMap<std::uint32_t, std::string> m(kSeed);
  EXPECT_TRUE(m.insert_or_assign(1, std::string("one")).second);
  const auto [it, inserted] = m.insert_or_assign(1, std::string("uno"));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(it->second, "uno");
  EXPECT_EQ(m.at(1), "uno");
  EXPECT_EQ(m.size(), 1u);
  // emplace keeps the first value.
  EXPECT_FALSE(m.emplace(1, std::string("eins")).second);
  EXPECT_EQ(m.at(1), "uno");
}

// changes() must move whenever the slots or a value may differ, so a cache
// keyed on (seed, changes()) is never served stale; it stays for lookups
// and for insertions that changed nothing. Random operations over a few maps
// sharing one seed (copies, moves, assignments among them): whenever a map
// shows a (seed, changes()) pair seen on that map before, it must show the
// same slots and values.
TEST(SeededMap, ChangesTrackEveryChange) {
  using Map = SeededMap<std::uint32_t, int>;
  std::mt19937_64 rng(5);
  std::vector<Map> maps(4, Map(kSeed));
  std::vector<std::map<std::pair<std::uint64_t, std::uint64_t>,
                       std::vector<std::tuple<std::size_t, std::uint32_t, int>>>>
      seen(maps.size());
  auto check = [&](std::size_t i) {
    const auto key = std::make_pair(maps[i].seed(), maps[i].changes());
    const auto now = Snapshot(maps[i]);
    auto [it, fresh] = seen[i].emplace(key, now);
    ASSERT_TRUE(fresh || it->second == now) << "map " << i;
  };
  for (int step = 0; step < 4000; ++step) {
    const std::size_t i = rng() % maps.size();
    const std::size_t j = rng() % maps.size();
    Map& m = maps[i];
    const std::uint64_t before = m.changes();
    const auto k = static_cast<std::uint32_t>(rng() % 300);
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {
        const bool had = m.contains(k);
        m.try_emplace(k, step);
        if (had) {
          ASSERT_EQ(m.changes(), before);  // nothing inserted
        } else {
          ASSERT_GT(m.changes(), before);
        }
        break;
      }
      case 3:
        m.insert_or_assign(k, step);
        ASSERT_NE(m.changes(), before);
        break;
      case 4:
        if (i != j) maps[i] = maps[j];
        break;
      case 5:
        if (i != j) {
          maps[i] = std::move(maps[j]);
          check(j);
        }
        break;
      case 6: {
        const std::size_t slots = m.slot_count();
        m.reserve(m.size() + rng() % 50);
        if (m.slot_count() != slots) {
          ASSERT_NE(m.changes(), before);
        }
        break;
      }
      default: {
        (void)m.find(k);
        (void)m.contains(k);
        (void)m.find_value(k);
        (void)m.count(k);
        (void)m.visit(0, m.slot_count(), [](std::size_t, const auto&) {
          return false;
        });
        ASSERT_EQ(m.changes(), before);
        break;
      }
    }
    check(i);
  }
}

// ---------------------------------------------------------------------------
// Values' lives.

// Every value made is destroyed once: live values always equal the keys
// held by the maps alive, through growth, copies, moves and destruction.
TEST(SeededMap, ValuesDestroyedExactlyOnce) {
  using Map = SeededMap<std::uint32_t, Counted>;
  const Counts start = g_counts;
  auto live = [&] {
    return (g_counts.made - start.made) - (g_counts.destroyed - start.destroyed);
  };
  {
    Map a;
    for (int i = 0; i < 3000; ++i) a.try_emplace(static_cast<std::uint32_t>(i), i);
    EXPECT_EQ(live(), 3000);
    {
      Map b = a;
      EXPECT_EQ(live(), 6000);
      Map c;
      for (int i = 0; i < 100; ++i) c.try_emplace(static_cast<std::uint32_t>(i), i);
      c = b;  // the 100 go, 3000 copies come
      EXPECT_EQ(live(), 9000);
      Map d = std::move(c);
      EXPECT_EQ(live(), 9000);
      d.insert_or_assign(5, Counted(-5));
      EXPECT_EQ(live(), 9000);
      EXPECT_EQ(d.at(5).value(), -5);
      b = std::move(d);  // b's own 3000 go
      EXPECT_EQ(live(), 6000);
      c.try_emplace(1, 1);  // the moved-from map is usable
      EXPECT_EQ(live(), 6001);
    }
    EXPECT_EQ(live(), 3000);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(a.at(static_cast<std::uint32_t>(i)).value(), i);
  }
  EXPECT_EQ(live(), 0);
}

// A copy takes one more reference on each holder; dropping it gives them
// back. Growth and moves take none.
TEST(SeededMap, CopyCountsReferences) {
  std::vector<Ref<int>> holders;
  for (int i = 0; i < 500; ++i) holders.push_back(Shared<int>::make(i));
  Ref<int> shared = Shared<int>::make(-1);
  SeededMap<std::uint32_t, Ref<int>> m;
  for (std::uint32_t i = 0; i < 500; ++i) m.try_emplace(i, holders[i]);
  for (std::uint32_t i = 500; i < 1500; ++i) m.try_emplace(i, shared);
  auto expect_counts = [&](std::uint32_t each, std::uint32_t shared_count) {
    for (const Ref<int>& h : holders) ASSERT_EQ(h->use_count(), each);
    ASSERT_EQ(shared->use_count(), shared_count);
  };
  expect_counts(2, 1001);
  {
    SeededMap<std::uint32_t, Ref<int>> copy = m;
    expect_counts(3, 2001);
    SeededMap<std::uint32_t, Ref<int>> moved = std::move(copy);
    expect_counts(3, 2001);
    moved.reserve(moved.size() * 4);
    expect_counts(3, 2001);
    for (std::uint32_t i = 0; i < 500; ++i) ASSERT_EQ(moved.at(i), holders[i]);
  }
  expect_counts(2, 1001);
  m = SeededMap<std::uint32_t, Ref<int>>();
  expect_counts(1, 1);
}

}  // namespace
}  // namespace workbook
