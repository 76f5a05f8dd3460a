#include "workbook/structs/key_order.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace workbook::internal {
namespace {

struct Shape {
  const char* name;
  std::size_t cells;
  std::uint64_t rows;  // keys drawn from rows [first_row, first_row + rows)
  std::uint32_t first_row;
  std::uint32_t columns;  // and columns [first_column, first_column + columns)
  std::uint16_t first_column;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

CellMap map_of_shape(const Shape& s, std::vector<Coordinate>& keys) {
  std::mt19937_64 rng(s.cells);
  CellHashMap map;
  while (map.size() < s.cells) {
    const Coordinate key{
        static_cast<std::uint32_t>(s.first_row + rng() % s.rows),
        static_cast<std::uint16_t>(s.first_column + rng() % s.columns)};
    if (map.contains(key)) continue;
    keys.push_back(key);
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

class KeyOrderTest : public ::testing::TestWithParam<Shape> {};

// Every path (comparison, dense placement, radix) lists the picked cells in
// key order, each once, whether it picks all or a part.
TEST_P(KeyOrderTest, PickedCellsInKeyOrder) {
  std::vector<Coordinate> keys;
  const CellMap cells = map_of_shape(GetParam(), keys);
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

INSTANTIATE_TEST_SUITE_P(
    Table, KeyOrderTest,
    ::testing::Values(
        Shape{"empty", 0, 1, 1, 1, 1},
        Shape{"one", 1, 1, 5, 1, 5},
        Shape{"few", 255, 1000, 0, 100, 0},
        Shape{"dense", 5000, 100, 1, 60, 1},
        Shape{"dense_one_row", 3000, 1, 7, 4000, 61536},
        Shape{"dense_one_column", 3000, 4000, 4294963296u, 1, 65535},
        Shape{"sparse", 5000, 1000000, 1, 16384, 1},
        Shape{"sparse_whole_range", 5000, 4294967296ull, 0, 65536, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The pick decides what the order holds: here the holders, as the JSON
// writer takes them.
TEST(KeyOrder, HoldsWhatThePickGives) {
  std::vector<Coordinate> keys;
  const CellMap cells =
      map_of_shape(Shape{"dense", 1000, 40, 1, 30, 1}, keys);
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
  for (const Shape& shape : {Shape{"dense", 300000, 600, 1, 1000, 1},
                             Shape{"sparse", 300000, 1048576, 1, 16384, 1}}) {
    std::vector<Coordinate> keys;
    const CellMap cells = map_of_shape(shape, keys);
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
