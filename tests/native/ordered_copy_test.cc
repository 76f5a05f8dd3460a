// copy_in_order: a copy iterates as its source whatever the source's growth
// (step by step, or into a capacity reserved ahead), and holds the same
// elements with copied values. A source with erased slots may come out in
// another order, never with other elements.
#include "workbook/ordered_copy.h"

#include <gtest/gtest.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "workbook/seeded_hash.h"

namespace workbook {
namespace {

using Map = boost::unordered_flat_map<std::uint32_t, std::uint32_t, SeededHash>;

std::vector<std::uint32_t> keys_in_order(const Map& map) {
  std::vector<std::uint32_t> out;
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

// A map grown as a sheet's maps grow: keys added one by one, now and then
// into a capacity reserved ahead; with `erase`, some erased on the way.
Map grown(std::mt19937& rng, bool erase) {
  auto below = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
  };
  Map map;
  const std::uint32_t n = below(4) == 0 ? below(20) : below(5000);
  if (below(5) == 0) map.reserve(below(2 * n + 1));
  for (std::uint32_t i = 0; i < n; ++i) {
    map.try_emplace(below(1u << 20), i);
    if (erase && below(10) == 0) map.erase(map.begin());
  }
  return map;
}

TEST(CopyInOrder, IteratesAsTheSource) {
  std::mt19937 rng(1081);
  int plain_differs = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const Map source = grown(rng, false);
    const Map copy = copy_in_order(source);
    ASSERT_EQ(keys_in_order(copy), keys_in_order(source));
    ASSERT_EQ(copy.hash_function().seed, source.hash_function().seed);
    for (const auto& [key, value] : source) ASSERT_EQ(copy.at(key), value);
    if (keys_in_order(Map(source)) != keys_in_order(source)) ++plain_differs;
  }
  // The histories above include the ones the plain copy reorders, or this
  // test would prove nothing.
  EXPECT_GT(plain_differs, 0);
}

TEST(CopyInOrder, ErasedSlotsKeepTheElements) {
  std::mt19937 rng(1082);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const Map source = grown(rng, true);
    const Map copy = copy_in_order(source);
    ASSERT_EQ(copy.size(), source.size());
    for (const auto& [key, value] : source) ASSERT_EQ(copy.at(key), value);
  }
}

TEST(CopyInOrder, EmptyAndTiny) {
  Map empty;
  EXPECT_TRUE(copy_in_order(empty).empty());
  Map one;
  one.emplace(7, 1);
  EXPECT_EQ(keys_in_order(copy_in_order(one)), keys_in_order(one));
}

TEST(CopyInOrder, HandlesAreSharedNotCopied) {
  boost::unordered_flat_map<std::uint32_t, Ref<int>, SeededHash> source;
  Ref<int> value = Shared<int>::make(5);
  for (std::uint32_t k = 0; k < 100; ++k) source.emplace(k * 7919, value);
  auto copy = copy_in_order(source);
  EXPECT_EQ(value->use_count(), 201u);
  EXPECT_EQ(copy.at(7919), value);
}

}  // namespace
}  // namespace workbook
