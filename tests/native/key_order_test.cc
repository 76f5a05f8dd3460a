#include "workbook/structs/key_order.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace workbook::internal {
namespace {

CellMap map_of(const std::vector<Coordinate>& keys) {
  CellHashMap map;
  for (Coordinate key : keys) {
    map.emplace(key, Shared<Cell>::make(Cell(key, CellValue{}, "s")));
  }
  return new_cell_map(std::move(map));
}

// The keys an order lists, reading each picked cell's own coordinate;
// checks that only a dense order has empty places.
std::vector<Coordinate> listed(const KeyOrder<const CellRef*>& order) {
  std::vector<Coordinate> out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (const CellRef* cell = order[i]) {
      ReadLock<Cell> c(*cell);
      out.push_back(c->coordinate);
    }
  }
  EXPECT_EQ(out.size(), order.count());
  EXPECT_LE(order.size(), kPlacesPerCell * std::max<std::size_t>(1, out.size()));
  return out;
}

class KeyOrderTest : public ::testing::TestWithParam<KeyShape> {};

// Every path (comparison, dense placement, radix) lists the picked cells in
// key order, each once, whether it picks all or a part.
TEST_P(KeyOrderTest, PickedCellsInKeyOrder) {
  std::vector<Coordinate> keys = random_keys(GetParam());
  const CellMap cells = map_of(keys);
  std::sort(keys.begin(), keys.end());

  const KeyOrder<const CellRef*> all(
      cells, [](Coordinate, const CellRef& cell) { return &cell; });
  EXPECT_EQ(listed(all), keys);

  // Every third key: sparser than the map, so the path may change.
  std::vector<Coordinate> some;
  for (Coordinate k : keys) {
    if ((k.row + k.column) % 3 == 0) some.push_back(k);
  }
  const KeyOrder<const CellRef*> part(
      cells, [](Coordinate key, const CellRef& cell) -> const CellRef* {
        return (key.row + key.column) % 3 == 0 ? &cell : nullptr;
      });
  EXPECT_EQ(listed(part), some);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyOrderTest, ::testing::ValuesIn(kKeyShapes),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The pick decides what the order holds: here the holders, as the JSON
// writer takes them.
TEST(KeyOrder, HoldsWhatThePickGives) {
  std::vector<Coordinate> keys =
      random_keys(KeyShape{"dense", 1000, 40, 1, 30, 1});
  const CellMap cells = map_of(keys);
  std::sort(keys.begin(), keys.end());
  const KeyOrder<const Shared<Cell>*> order(
      cells, [](Coordinate, const CellRef& cell) { return cell.get(); });
  std::vector<Coordinate> seen;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (const Shared<Cell>* holder = order[i]) {
      ReadLock<Cell> cell(*holder);
      seen.push_back(cell->coordinate);
    }
  }
  EXPECT_EQ(seen, keys);
}

// A map large enough to be walked piece by piece: the pieces' cells land
// in one order whatever the pool's size, picked all or in part, placed
// densely or radix-sorted.
class KeyOrderPools : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { pool::set_pool_size_for_testing(GetParam()); }
  void TearDown() override { pool::set_pool_size_for_testing(0); }
};

TEST_P(KeyOrderPools, LargeMapsInKeyOrder) {
  for (const KeyShape& shape :
       {KeyShape{"dense", 300000, 600, 1, 1000, 1},
        KeyShape{"sparse", 300000, 1048576, 1, 16384, 1}}) {
    std::vector<Coordinate> keys = random_keys(shape);
    const CellMap cells = map_of(keys);
    std::sort(keys.begin(), keys.end());
    const KeyOrder<const CellRef*> all(
        cells, [](Coordinate, const CellRef& cell) { return &cell; });
    EXPECT_EQ(listed(all), keys) << shape.name;

    std::vector<Coordinate> some;
    for (Coordinate k : keys) {
      if (k.row % 7 == 0) some.push_back(k);
    }
    const KeyOrder<const CellRef*> part(
        cells, [](Coordinate key, const CellRef& cell) -> const CellRef* {
          return key.row % 7 == 0 ? &cell : nullptr;
        });
    EXPECT_EQ(listed(part), some) << shape.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Pool, KeyOrderPools, ::testing::Values(1, 2, 8));

}  // namespace
}  // namespace workbook::internal
