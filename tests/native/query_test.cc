/*
 * Tests the sheet queries over a cell map: the sorted list of cells, the sheet's cells, the range
 * query and the two value lookups. Each test builds a map of shared cells, runs a query, and uses
 * keys_of to turn the returned cells back into the keys the map holds them under. Order is
 * therefore judged by map key, never by a cell's own stored coordinate. The last test repeats the
 * sort and range queries under pool sizes 1, 2 and 8, then sets the size back to 0.
 */
#include "workbook/query.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "workbook/system/pool.h"

namespace workbook {
namespace {

// The cell's stored coordinate is passed separately from any map key, so a test can place it under
// a different key.
CellRef make_cell(Coordinate c, std::string text) {
  return Shared<Cell>::make(c, CellValue(std::move(text)), "s");
}

// A map whose cells hold their key as text ("r,c").
CellMap map_of(const std::vector<Coordinate>& keys) {
  CellHashMap map;
  for (Coordinate k : keys) {
    map.emplace(k, make_cell(k, std::to_string(k.row) + "," +
                                    std::to_string(k.column)));
  }
  return new_cell_map(std::move(map));
}

// Matches by address against the handles stored inside m.map, so it finds only pointers into this
// map; a pointer into a copy of the map yields no key.
std::vector<Coordinate> keys_of(const CellMap& m,
                                const std::vector<const CellRef*>& cells) {
  std::vector<Coordinate> out;
  for (const CellRef* c : cells) {
    for (const auto& [key, ref] : m.map) {
      if (&ref == c) out.push_back(key);
    }
  }
  return out;
}

// Matches by handle equality instead; one handle stored under two keys would give both keys.
std::vector<Coordinate> keys_of(const CellMap& m,
                                const std::vector<CellRef>& cells) {
  std::vector<Coordinate> out;
  for (const CellRef& c : cells) {
    for (const auto& [key, ref] : m.map) {
      if (ref == c) out.push_back(key);
    }
  }
  return out;
}

TEST(SheetQueries, EmptySheet) {
  Sheet s;
  s.cells = map_of({});
  EXPECT_TRUE(sorted_cell_list(s.cells).empty());
  EXPECT_TRUE(sheet_cells(s).empty());
  // The widest bounds over an empty map still give an empty list.
  EXPECT_TRUE(sheet_get_cells_by_range(s, 0, UINT32_MAX, 0, 65535).empty());
  EXPECT_EQ(sheet_get_value_cell(s, 1, 1), "");
  EXPECT_EQ(sheet_find_value_by_coords(s, 1, 1), std::nullopt);
}

TEST(SheetQueries, ValueAtKey) {
  CellHashMap map;
  map.emplace(Coordinate{2, 3}, make_cell({2, 3}, "hello"));
  map.emplace(Coordinate{4, 4}, Shared<Cell>::make(Coordinate{4, 4},
                                                   CellValue{}, "s"));
  Sheet m;
  m.cells = new_cell_map(std::move(map));
  EXPECT_EQ(sheet_get_value_cell(m, 2, 3), "hello");
  EXPECT_EQ(sheet_find_value_by_coords(m, 2, 3), "hello");
  // An Empty cell gives "", not nothing.
  EXPECT_EQ(sheet_get_value_cell(m, 4, 4), "");
  // A present cell with an empty value gives an engaged "", while the missing key below gives
  // nullopt.
  EXPECT_EQ(sheet_find_value_by_coords(m, 4, 4), std::optional<std::string>(""));
  EXPECT_EQ(sheet_get_value_cell(m, 3, 2), "");
  EXPECT_EQ(sheet_find_value_by_coords(m, 3, 2), std::nullopt);
}

TEST(SheetQueries, CellsInRowThenColumnOrder) {
  Sheet s;
  // Row 4294967295 is the largest uint32_t and must still sort last.
  s.cells = map_of({{2, 1}, {1, 5}, {1, 2}, {4294967295u, 1}});
  const CellMap& m = s.cells;
  std::vector<Coordinate> want = {{1, 2}, {1, 5}, {2, 1}, {4294967295u, 1}};
  EXPECT_EQ(keys_of(m, sorted_cell_list(m)), want);
  // Two calls give equal lists: the order does not depend on the run.
  EXPECT_EQ(sorted_cell_list(m), sorted_cell_list(m));
  EXPECT_EQ(keys_of(m, sheet_cells(s)), want);
}

TEST(SheetQueries, SortsByMapKeyNotStoredCoordinate) {
  // A shared cell renumbered through another sheet: its own coordinate no
  // longer matches the key this map holds it under.
  CellHashMap map;
  map.emplace(Coordinate{1, 1}, make_cell({9, 9}, "moved"));
  map.emplace(Coordinate{5, 1}, make_cell({5, 1}, "b"));
  Sheet s;
  s.cells = new_cell_map(std::move(map));
  const CellMap& m = s.cells;
  std::vector<Coordinate> want = {{1, 1}, {5, 1}};
  EXPECT_EQ(keys_of(m, sorted_cell_list(m)), want);
  EXPECT_EQ(keys_of(m, sheet_cells(s)), want);
  EXPECT_EQ(keys_of(m, sheet_get_cells_by_range(s, 1, 1, 1, 1)),
            (std::vector<Coordinate>{{1, 1}}));
  // The range is tested against map keys, so the stored coordinate 9,9 matches nothing.
  EXPECT_TRUE(sheet_get_cells_by_range(s, 9, 9, 9, 9).empty());
}

struct RangeCase {
  std::optional<std::uint32_t> start_row, end_row;
  std::optional<std::uint16_t> start_col, end_col;
  std::vector<Coordinate> want;
};

class RangeQuery : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeQuery, SelectsInclusiveUnclampedRectangle) {
  Sheet s;
  // Keys sit just outside the default bounds on each side: row 0 and 1048577, column 0 and 16385.
  s.cells = map_of({{0, 1}, {1, 0}, {1, 1}, {1, 2}, {3, 2}, {3, 16384},
                    {3, 16385}, {1048576, 5}, {1048577, 5}});
  const RangeCase& c = GetParam();
  EXPECT_EQ(keys_of(s.cells, sheet_get_cells_by_range(s, c.start_row, c.end_row,
                                                      c.start_col, c.end_col)),
            c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, RangeQuery,
    ::testing::Values(
        // Defaults: rows 1 to 1048576, columns 1 to 16384.
        RangeCase{{}, {}, {}, {},
                  {{1, 1}, {1, 2}, {3, 2}, {3, 16384}, {1048576, 5}}},
        RangeCase{0, UINT32_MAX, 0, 65535,
                  {{0, 1}, {1, 0}, {1, 1}, {1, 2}, {3, 2}, {3, 16384},
                   {3, 16385}, {1048576, 5}, {1048577, 5}}},
        RangeCase{5, 4, {}, {}, {}},
        RangeCase{3, 3, {}, {}, {{3, 2}, {3, 16384}}},
        RangeCase{{}, {}, 2, {}, {{1, 2}, {3, 2}, {3, 16384}, {1048576, 5}}},
        RangeCase{{}, {}, {}, 1, {{1, 1}}}));

TEST(SheetQueries, LongListsSortOnEveryPoolSize) {
  std::vector<Coordinate> keys;
  for (std::uint32_t r = 1; r <= 300; ++r) {
    // 7919 and 301 share no factor, so r * 7919 % 301 for r from 1 to 300 gives each row 1 to 300
    // exactly once, shuffled: 12000 distinct keys.
    for (std::uint16_t c = 1; c <= 40; ++c) keys.push_back({r * 7919 % 301, c});
  }
  Sheet s;
  s.cells = map_of(keys);
  const CellMap& m = s.cells;
  std::vector<Coordinate> want = keys;
  std::sort(want.begin(), want.end());
  std::vector<Coordinate> want_range;
  for (Coordinate k : want) {
    if (k.row >= 10 && k.row <= 200 && k.column >= 5 && k.column <= 30) {
      want_range.push_back(k);
    }
  }
  // Each pool size must give the same order as std::sort on the keys.
  for (std::size_t n : {1, 2, 8}) {
    pool::set_pool_size_for_testing(n);
    EXPECT_EQ(keys_of(m, sorted_cell_list(m)), want);
    EXPECT_EQ(keys_of(m, sheet_get_cells_by_range(s, 10, 200, 5, 30)),
              want_range);
  }
  pool::set_pool_size_for_testing(0);
}

}  // namespace
}  // namespace workbook
