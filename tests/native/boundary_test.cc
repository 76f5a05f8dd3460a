/*
 * Checks the boundary searches on cells: the multi search returns each cell that opens or closes a
 * block between a before pattern and an after pattern, and the between search returns every cell
 * of the rows a block spans. Sheets are built as grids of text cells, and results are compared as
 * coordinates. The list forms take pointers to cell references, and BoundaryPass steps through
 * them one boundary at a time.
 */
#include "workbook/search/boundary.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace workbook {
namespace {

// Every test cell holds a string value with data type "s". The coordinate passed in is the cell's
// own, and the results are later read back from it.
CellRef text_cell(std::uint32_t row, std::uint16_t col, std::string text) {
  return Shared<Cell>::make(Coordinate{row, col}, CellValue(std::move(text)),
                            "s");
}

// Reads each cell's own coordinate under a read lock and keeps the order the search returned, so a
// change of order fails the comparison.
std::vector<Coordinate> coords(const std::vector<CellRef>& cells) {
  std::vector<Coordinate> out;
  for (const CellRef& c : cells) out.push_back(ReadLock<Cell>(c)->coordinate);
  return out;
}

// A sheet of rows 1 to 10, columns 1 to 3; texts given per coordinate, the
// rest "-".
Sheet sheet_with(std::vector<std::pair<Coordinate, std::string>> texts) {
  CellHashMap map;
  for (std::uint32_t r = 1; r <= 10; ++r) {
    for (std::uint16_t c = 1; c <= 3; ++c) {
      std::string text = "-";
      // A coordinate named twice takes the last text given, because the loop keeps overwriting.
      for (auto& [k, t] : texts) {
        if (k == Coordinate{r, c}) text = t;
      }
      // Every one of the 30 coordinates gets a cell, so between results can be compared against
      // whole rows.
      map.emplace(Coordinate{r, c}, text_cell(r, c, text));
    }
  }
  Sheet s;
  s.cells = new_cell_map(std::move(map));
  return s;
}

// Goes row by row, with columns 1 to 3 within each row, which is the order the between search is
// expected to return. For example, rows_of_sheet(2, 4) gives 9 coordinates, (2,1) through (4,3).
std::vector<Coordinate> rows_of_sheet(std::uint32_t from, std::uint32_t to) {
  std::vector<Coordinate> out;
  for (std::uint32_t r = from; r <= to; ++r) {
    for (std::uint16_t c = 1; c <= 3; ++c) out.push_back({r, c});
  }
  return out;
}

// Case differs between the patterns and the texts, yet all four cells match, and the multi search
// lists both blocks. The between search expects rows 2 to 4 only, so the second block's rows 6 to
// 9 are not part of it.
TEST(BoundarySheet, TwoBlocks) {
  Sheet s = sheet_with({{{2, 2}, "Start A"}, {{4, 1}, "end a"},
                        {{6, 3}, "start b"}, {{9, 2}, "END b"}});
  auto multi = sheet_find_cells_multi_regex(s, "^start", "^end");
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(coords(*multi), (std::vector<Coordinate>{{2, 2}, {4, 1}, {6, 3},
                                                     {9, 2}}));
  auto between = sheet_find_cells_between_regex(s, "^start", "^end");
  ASSERT_TRUE(between.ok());
  EXPECT_EQ(coords(*between), rows_of_sheet(2, 4));
}

// An after match with no opening match before it yields nothing from either search.
TEST(BoundarySheet, NoBeforeMatchGivesNothing) {
  Sheet s = sheet_with({{{4, 1}, "end"}});
  auto multi = sheet_find_cells_multi_regex(s, "start", "end");
  auto between = sheet_find_cells_between_regex(s, "start", "end");
  ASSERT_TRUE(multi.ok() && between.ok());
  EXPECT_TRUE(multi->empty());
  EXPECT_TRUE(between->empty());
}

// The end in row 2 comes before any start and is skipped. The start in row 7 is never closed, so
// between runs through the sheet's last row, 10.
TEST(BoundarySheet, OpenBlockRunsToTheEnd) {
  Sheet s = sheet_with({{{2, 1}, "end"}, {{7, 2}, "start"}});
  auto multi = sheet_find_cells_multi_regex(s, "start", "end");
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(coords(*multi), (std::vector<Coordinate>{{7, 2}}));
  auto between = sheet_find_cells_between_regex(s, "start", "end");
  ASSERT_TRUE(between.ok());
  EXPECT_EQ(coords(*between), rows_of_sheet(7, 10));
}

// Traced: the end at row 1 is ignored, the start at row 2 opens, the start at row 3 is ignored
// while the block is open, the end at row 5 closes, and the end at row 6 is ignored because no
// block is open.
TEST(BoundarySheet, BlocksDoNotNest) {
  // The second start lies inside the open block; an end before any start is
  // no boundary.
  Sheet s = sheet_with({{{1, 1}, "end"}, {{2, 1}, "start"}, {{3, 1}, "start"},
                        {{5, 1}, "end"}, {{6, 1}, "end"}});
  auto multi = sheet_find_cells_multi_regex(s, "start", "end");
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(coords(*multi), (std::vector<Coordinate>{{2, 1}, {5, 1}}));
}

// With both patterns equal, matches alternate: (2,1) opens, (5,3) closes and (8,2) opens again.
// Between covers only rows 2 to 5.
TEST(BoundarySheet, EqualPatternsOpenAndCloseInTurn) {
  Sheet s = sheet_with({{{2, 1}, "mark"}, {{5, 3}, "MARK"}, {{8, 2}, "mark"}});
  auto multi = sheet_find_cells_multi_regex(s, "mark", "mark");
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(coords(*multi), (std::vector<Coordinate>{{2, 1}, {5, 3}, {8, 2}}));
  auto between = sheet_find_cells_between_regex(s, "mark", "mark");
  ASSERT_TRUE(between.ok());
  EXPECT_EQ(coords(*between), rows_of_sheet(2, 5));
}

// The opening and closing cells share row 3, and the map is filled column by column. Between still
// returns all nine cells of row 3 in column order.
TEST(BoundarySheet, BetweenSelectsWholeRows) {
  CellHashMap map;
  for (std::uint16_t c = 1; c <= 9; ++c) {
    for (std::uint32_t r = 2; r <= 4; ++r) {
      std::string t = r == 3 && c == 5 ? "open" : r == 3 && c == 7 ? "close"
                                                                    : "-";
      map.emplace(Coordinate{r, c}, text_cell(r, c, t));
    }
  }
  Sheet s;
  s.cells = new_cell_map(std::move(map));
  auto between = sheet_find_cells_between_regex(s, "open", "close");
  ASSERT_TRUE(between.ok());
  std::vector<Coordinate> want;
  for (std::uint16_t c = 1; c <= 9; ++c) want.push_back({3, c});
  EXPECT_EQ(coords(*between), want);
}

// Patterns compile before the list is looked at, and when both are bad the before pattern's error
// is returned. The position 5 reported for the one-character pattern "(" shows the message counts
// in a longer compiled form, unlike the finder's sheet search, which reports position 1.
TEST(BoundaryErrors, BeforePatternFailsFirstEvenOnEmptyList) {
  std::vector<const CellRef*> empty;
  auto both_bad = find_cells_multi_regex("(", "[", empty);
  ASSERT_FALSE(both_bad.ok());
  EXPECT_EQ(both_bad.error().message,
            "missing closing parenthesis at position 5");
  auto after_bad = find_cells_between_regex("ok", "[", empty);
  ASSERT_FALSE(after_bad.ok());
  EXPECT_EQ(after_bad.error().message,
            "missing terminating ] for character class at position 5");
  EXPECT_FALSE(find_cells_between_regex("(", "ok", empty).ok());
  EXPECT_FALSE(find_cells_multi_regex("ok", "(", empty).ok());
  auto fine = find_cells_between_regex("a", "b", empty);
  ASSERT_TRUE(fine.ok());
  EXPECT_TRUE(fine->empty());
}

// In list form the multi search follows list order: "start" at index 0 opens, and "end" at index 2
// closes even though it sits in row 3, above the opening row 5. Between works by rows, and a
// closing row above the opening row selects nothing.
TEST(BoundaryList, ClosingAboveOpeningSelectsNothing) {
  std::vector<CellRef> list = {text_cell(5, 1, "start"), text_cell(5, 2, "x"),
                               text_cell(3, 1, "end"), text_cell(4, 1, "y")};
  std::vector<const CellRef*> ptrs;
  for (const CellRef& c : list) ptrs.push_back(&c);
  auto multi = find_cells_multi_regex("start", "end", ptrs);
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(*multi, (std::vector<const CellRef*>{&list[0], &list[2]}));
  auto between = find_cells_between_regex("start", "end", ptrs);
  ASSERT_TRUE(between.ok());
  EXPECT_TRUE(between->empty());
}

// Matching ignores case but not spaces: " BEGIN" and "Fin " fail the anchored patterns, while
// "Begin" and "fin" match. Between then holds the four cells from row 2 to row 5.
TEST(BoundaryList, PatternsAreCaseInsensitiveAndUntrimmed) {
  std::vector<CellRef> list = {text_cell(1, 1, " BEGIN"),
                               text_cell(2, 1, "Begin"),
                               text_cell(3, 1, "x"), text_cell(4, 1, "Fin "),
                               text_cell(5, 1, "fin")};
  std::vector<const CellRef*> ptrs;
  for (const CellRef& c : list) ptrs.push_back(&c);
  auto multi = find_cells_multi_regex("^begin$", "^fin$", ptrs);
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(*multi, (std::vector<const CellRef*>{&list[1], &list[4]}));
  auto between = find_cells_between_regex("^begin$", "^fin$", ptrs);
  ASSERT_TRUE(between.ok());
  EXPECT_EQ(between->size(), 4u);
}

// Drives a pass by hand over rows 1 to 4, which hold a, b, a, a.
TEST(BoundaryPassSteps, StepThroughTheList) {
  std::vector<CellRef> list = {text_cell(1, 1, "a"), text_cell(2, 1, "b"),
                               text_cell(3, 1, "a"), text_cell(4, 1, "a")};
  std::vector<const CellRef*> ptrs;
  for (const CellRef& c : list) ptrs.push_back(&c);
  // Both patterns are plain letters, so the results are read without checking them.
  Regex a = *compile_cell_pattern("a");
  Regex b = *compile_cell_pattern("b");
  // The pass starts at index 0 with no block open. The test reads back the open flag after each
  // step.
  BoundaryPass pass{ptrs, 0, &a, &b, false};
  // next_boundary_row finds the next opening cell and gives its row, here 1.
  EXPECT_EQ(next_boundary_row(pass), 1u);
  EXPECT_TRUE(pass.open);
  EXPECT_EQ(next_boundary_cell(pass), &list[1]);
  EXPECT_FALSE(pass.open);
  EXPECT_EQ(next_boundary_row(pass), 3u);
  // No "b" follows row 3, so no closing cell is found. The nullopt that follows shows this search
  // used up the list, so the "a" in row 4 is never offered as an opening.
  EXPECT_EQ(next_boundary_cell(pass), nullptr);
  EXPECT_EQ(next_boundary_row(pass), std::nullopt);
}

}  // namespace
}  // namespace workbook
