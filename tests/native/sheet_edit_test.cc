// Making cells through a sheet and removing rows and columns.
#include "workbook/structs/sheet_edit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "workbook/system/shared.h"

namespace workbook {
namespace {

// Key -> value text, and every cell's coordinate checked against its key.
std::map<std::pair<std::uint32_t, std::uint16_t>, std::string> layout(
    const Sheet& sheet) {
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::string> out;
  // Walks the hash map itself, with each cell's read lock held while its coordinate and value are
  // read; any cell whose coordinate differs from its key fails the test. The std::map result is
  // ordered by (row, column), so two layouts compare equal whatever the hash order.
  for (const auto& [key, cell] : sheet.cells.map) {
    ReadLock<Cell> r(*cell);
    EXPECT_EQ(r->coordinate, key);
    out[{key.row, key.column}] = value_to_text(r->value);
  }
  return out;
}

std::string text_of(const CellRef& cell) {
  ReadLock<Cell> r(*cell);
  return value_to_text(r->value);
}

TEST(SheetCell, MakesOnceAndReturnsTheSameCell) {
  Sheet sheet;
  // Asking twice for (2, 3) returns the handle already in the map rather than a second cell. With
  // no value, the cell holds the variant's first alternative, data type "s" and no formula.
  CellRef a = sheet_cell(sheet, 2, 3, std::nullopt);
  CellRef b = sheet_cell(sheet, 2, 3, std::nullopt);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sheet.cells.map.size(), 1u);
  ReadLock<Cell> r(*a);
  EXPECT_EQ(r->coordinate, (Coordinate{2, 3}));
  EXPECT_EQ(r->value.index(), 0u);
  EXPECT_EQ(r->data_type(), "s");
  EXPECT_FALSE(r->formula());
}

TEST(SheetCell, NoValueKeepsValueButResetsDataType) {
  Sheet sheet;
  // "42" is stored as an integer with type "n". A later call with nullopt leaves that integer in
  // place and only puts the type back to "s".
  CellRef c = sheet_cell(sheet, 1, 1, "42");
  EXPECT_EQ(WriteLock<Cell>(*c)->data_type(), "n");
  sheet_cell(sheet, 1, 1, std::nullopt);
  ReadLock<Cell> r(*c);
  EXPECT_EQ(value_kind(r->value), ValueKind::kInteger);
  EXPECT_EQ(r->data_type(), "s");
}

TEST(SheetCell, FormulaWithLetterFSurvivesNoValue) {
  Sheet sheet;
  CellRef c = sheet_cell(sheet, 1, 1, "5");
  {
    WriteLock<Cell> w(*c);
    // An empty formula under type "f" survives a call with no value. A later call with empty text
    // clears both the formula and the type and leaves the value empty.
    w->set_formula("");
    w->set_data_type("f");
  }
  sheet_cell(sheet, 1, 1, std::nullopt);
  {
    ReadLock<Cell> r(*c);
    EXPECT_EQ(r->data_type(), "f");
    EXPECT_EQ(r->formula(), std::optional<std::string>(""));
  }
  sheet_cell(sheet, 1, 1, "");
  ReadLock<Cell> r(*c);
  EXPECT_EQ(r->data_type(), "s");
  EXPECT_FALSE(r->formula());
  EXPECT_EQ(value_kind(r->value), ValueKind::kEmpty);
}

TEST(SheetCell, FormulaWithOtherLetterIsReset) {
  Sheet sheet;
  CellRef c = sheet_cell(sheet, 1, 1, "x");
  // The formula is set but the type stays "s"; the nullopt call resets only the type, so the
  // formula is still there.
  WriteLock<Cell>(*c)->set_formula("=A1");
  sheet_cell(sheet, 1, 1, std::nullopt);
  ReadLock<Cell> r(*c);
  EXPECT_EQ(r->data_type(), "s");
  EXPECT_TRUE(r->formula());
}

TEST(CellMapBuilder, LaterCellAtACoordinateWins) {
  auto made = [](std::uint32_t row, std::uint16_t col, const char* text) {
    return Shared<Cell>::make(new_cell(row, col, text));
  };
  CellRef first = made(1, 1, "first");
  CellRef later = made(1, 1, "later");
  // Three cells are added, two of them at (1, 1). finish keeps the one added last, so the map
  // holds two entries and (1, 1) maps to the later handle.
  CellMapBuilder cells(3);
  cells.add(first);
  cells.add(made(2, 1, "other"));
  cells.add(later);
  Sheet sheet;
  sheet.cells = std::move(cells).finish();
  using Layout = std::map<std::pair<std::uint32_t, std::uint16_t>, std::string>;
  EXPECT_EQ(layout(sheet), (Layout{{{1, 1}, "later"}, {{2, 1}, "other"}}));
  EXPECT_EQ(sheet.cells.map.find(Coordinate{1, 1})->second, later);
}

// "rRcC"; built by appends (GCC 12 warns falsely on chained operator+).
std::string label(std::uint32_t r, std::uint32_t c) {
  std::string out = "r";
  out += std::to_string(r);
  out += 'c';
  out += std::to_string(c);
  return out;
}

// A 4x4 block at rows and columns 1..4, each text "rRcC".
Sheet block() {
  // Every cell is made through sheet_cell, so each key and its cell's coordinate agree.
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 4; ++r) {
    for (std::uint16_t c = 1; c <= 4; ++c) {
      sheet_cell(sheet, r, c, label(r, c));
    }
  }
  return sheet;
}

// Deletes amount rows (rows true) or columns, starting at idx, from block(). moves maps each
// surviving old index to its new one; any index not listed is dropped. For example, {false, 2, 1}
// drops column 2, and columns 3 and 4 become 2 and 3.
struct DeleteCase {
  bool rows;
  std::uint32_t idx;
  std::uint32_t amount;
  // Surviving old index -> new index along the axis.
  std::map<std::uint32_t, std::uint32_t> moves;
};

class SheetDelete : public testing::TestWithParam<DeleteCase> {};

TEST_P(SheetDelete, KeepsMovesAndDrops) {
  const DeleteCase& p = GetParam();
  Sheet sheet = block();
  if (p.rows) {
    sheet_delete_rows(sheet, p.idx, p.amount);
  } else {
    sheet_delete_cols(sheet, static_cast<std::uint16_t>(p.idx),
                      static_cast<std::uint16_t>(p.amount));
  }
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::string> want;
  for (std::uint32_t r = 1; r <= 4; ++r) {
    for (std::uint16_t c = 1; c <= 4; ++c) {
      // Only the deleted axis is mapped through moves. Cells whose index on that axis is absent
      // are skipped, as deleted.
      std::uint32_t k = p.rows ? r : c;
      auto to = p.moves.find(k);
      if (to == p.moves.end()) continue;
      std::uint32_t nr = p.rows ? to->second : r;
      std::uint16_t nc = p.rows ? c : static_cast<std::uint16_t>(to->second);
      want[{nr, nc}] = label(r, c);
    }
  }
  EXPECT_EQ(layout(sheet), want);
}

// The cases include the following. Amount 0 moves nothing. Deleting row 0 shifts row 1 to index 0.
// Amounts at the type's maximum, starting at 3, drop rows or columns 3 and 4. Start at the row
// maximum changes nothing. Four columns from 1 leave an empty map.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetDelete,
    testing::Values(
        DeleteCase{false, 2, 1, {{1, 1}, {3, 2}, {4, 3}}},
        DeleteCase{true, 2, 2, {{1, 1}, {4, 2}}},
        DeleteCase{true, 5, 0, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        DeleteCase{true, 2, 0, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        DeleteCase{true, 0, 1, {{1, 0}, {2, 1}, {3, 2}, {4, 3}}},
        DeleteCase{false, 3, 65535, {{1, 1}, {2, 2}}},
        DeleteCase{true, 3, 4294967295u, {{1, 1}, {2, 2}}},
        DeleteCase{true, 4294967295u, 4294967295u,
                   {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        DeleteCase{false, 1, 4, {}}));

TEST(SheetDelete, AtTheTopOfTheRange) {
  Sheet sheet;
  // The only cell sits at the largest row and column. Each delete is just below it, so both its
  // key and its coordinate drop by one on each axis.
  CellRef last = sheet_cell(sheet, 4294967295u, 65535, "x");
  sheet_delete_cols(sheet, 65534, 1);
  sheet_delete_rows(sheet, 4294967294u, 1);
  EXPECT_EQ(ReadLock<Cell>(*last)->coordinate, (Coordinate{4294967294u, 65534}));
  EXPECT_EQ(sheet.cells.map.count(Coordinate{4294967294u, 65534}), 1u);
}

TEST(SheetDelete, MovedCoordinateComesFromTheKey) {
  Sheet sheet = block();
  CellRef c = sheet.cells.map.at(Coordinate{3, 3});
  // The cell's coordinate no longer matches its key. A zero-row delete still rewrites it from the
  // key, so it ends at (3, 3), not (99, 99).
  WriteLock<Cell>(*c)->coordinate = Coordinate{99, 99};  // out of step
  sheet_delete_rows(sheet, 1, 0);
  EXPECT_EQ(ReadLock<Cell>(*c)->coordinate, (Coordinate{3, 3}));
}

TEST(SheetDelete, DroppedCellsAreReleasedAndKeptOnesStayShared) {
  Sheet sheet = block();
  CellRef gone = sheet.cells.map.at(Coordinate{1, 2});
  CellRef moved = sheet.cells.map.at(Coordinate{1, 4});
  // Afterwards this test's handle is the dropped cell's only owner (count 1), and that cell keeps
  // its old coordinate. The column-4 cell is the same shared cell, now under column 3.
  sheet_delete_cols(sheet, 2, 1);
  EXPECT_EQ(gone.get()->use_count(), 1u);
  EXPECT_EQ(ReadLock<Cell>(*gone)->coordinate, (Coordinate{1, 2}));
  EXPECT_EQ(sheet.cells.map.at(Coordinate{1, 3}), moved);
  EXPECT_EQ(text_of(moved), "r1c4");
}

TEST(SheetDelete, RebuildsTheMapWithAFreshSeed) {
  Sheet sheet = block();
  std::uint64_t before = sheet.cells.map.seed();
  // A delete of zero rows past the block still rebuilds the map under a new seed and keeps all 16
  // cells.
  sheet_delete_rows(sheet, 9, 0);
  EXPECT_NE(sheet.cells.map.seed(), before);
  EXPECT_EQ(sheet.cells.map.size(), 16u);
}

TEST(SheetDelete, LeavesRecordsMergesAndCommentsAlone) {
  Sheet sheet = block();
  sheet.merge_cells.push_back(MergeRange{2, 3, 2, 3});
  sheet.comments.push_back(Shared<Comment>::make(Comment{{4, 4}, "a", "t"}));
  sheet.row_dimensions.rows.try_emplace(4, RowDimension{4, 9.0});
  // Rows 1 to 2 and then columns 1 to 2 leave the 4 cells at (1..2, 1..2). Merges, comments and
  // row records keep their old indices.
  sheet_delete_rows(sheet, 1, 2);
  sheet_delete_cols(sheet, 1, 2);
  EXPECT_EQ(sheet.merge_cells[0].start_row, 2u);
  EXPECT_EQ(ReadLock<Comment>(*sheet.comments[0])->coordinate, (Coordinate{4, 4}));
  EXPECT_EQ(sheet.row_dimensions.rows.at(4)->height, 9.0);
  EXPECT_EQ(sheet.cells.map.size(), 4u);
}

// A reader holding one moved cell's read lock delays the rewrite of that
// cell; the writer takes the cell locks one at a time.
TEST(SheetDeleteThreads, TakesEachMovedCellsWriteLock) {
  Sheet sheet = block();
  CellRef c = sheet.cells.map.at(Coordinate{4, 1});
  std::atomic<bool> done{false};
  std::thread writer;
  {
    // The writer deleting row 1 must wait for this cell's write lock. After 20 ms it has not
    // finished, and the reader still sees (4, 1). Once the read lock's scope ends, the writer
    // completes and the cell reads (3, 1).
    ReadLock<Cell> r(*c);
    writer = std::thread([&] {
      sheet_delete_rows(sheet, 1, 1);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(r->coordinate, (Coordinate{4, 1}));
  }
  writer.join();
  EXPECT_EQ(ReadLock<Cell>(*c)->coordinate, (Coordinate{3, 1}));
}

}  // namespace
}  // namespace workbook
