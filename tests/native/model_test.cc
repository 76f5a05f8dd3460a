// The workbook model: adding, copying and finding sheets, and what a copy
// shares with its source.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "workbook/structs/sheet.h"
#include "workbook/structs/sheet_edit.h"

namespace workbook {
namespace {

// Puts a new shared cell in the sheet's map under the sheet's write lock, replacing any cell
// already at that coordinate. It returns the handle so tests can check by identity that a copy
// holds this same cell.
CellRef put_cell(const SheetRef& sheet, std::uint32_t row, std::uint16_t col,
                 std::string_view text) {
  CellRef cell = Shared<Cell>::make(new_cell(row, col, text));
  WriteLock<Sheet> w(sheet);
  w->cells.map.insert_or_assign(Coordinate{row, col}, cell);
  return cell;
}

// Copies the name out, so the read lock is released before the caller compares it.
std::string name_of(const SheetRef& sheet) {
  ReadLock<Sheet> r(sheet);
  return r->name;
}

TEST(FormatCoordinate, WritesBothNumbers) {
  EXPECT_EQ(format_coordinate({0, 0}), "Coordinate { row: 0, column: 0 }");
  EXPECT_EQ(format_coordinate({3, 2}), "Coordinate { row: 3, column: 2 }");
  EXPECT_EQ(format_coordinate({4294967295u, 65535}),
            "Coordinate { row: 4294967295, column: 65535 }");
}

// Names are not checked: empty and repeated names are both added. A lookup returns the first sheet
// with the name, so "Data" finds `first`, not `second`. The lookup gives a pointer to the handle,
// which is null when no sheet matches.
TEST(BookAddSheet, AcceptsEmptyAndDuplicateNames) {
  Book book;
  SheetRef empty = book_add_sheet(book.sheets, "", "visible");
  SheetRef first = book_add_sheet(book.sheets, "Data", "visible");
  SheetRef second = book_add_sheet(book.sheets, "Data", "hidden");
  ASSERT_EQ(book.sheets.size(), 3u);
  EXPECT_EQ(book.sheets[0], empty);
  EXPECT_EQ(*book_get_sheet_name(book.sheets, ""), empty);
  EXPECT_EQ(*book_get_sheet_name(book.sheets, "Data"), first);
  EXPECT_NE(first, second);
  // The book holds one handle, the caller another.
  EXPECT_EQ(first->use_count(), 2u);
}

// A new sheet keeps the state it was given and starts with no cells, merges or comments. Its row
// height is 20.0 and its column width 22.5, and its cell map's empty value holds the first variant
// alternative.
TEST(BookAddSheet, StartsEmptyWithDefaults) {
  Book book;
  SheetRef sheet = book_add_sheet(book.sheets, "S", "visible");
  ReadLock<Sheet> r(sheet);
  EXPECT_EQ(r->sheet_state, "visible");
  EXPECT_TRUE(r->cells.map.empty());
  EXPECT_EQ(r->cells.empty_value.index(), 0u);
  EXPECT_EQ(r->row_dimensions.default_height, 20.0);
  EXPECT_EQ(r->column_dimensions.default_width, 22.5);
  EXPECT_TRUE(r->merge_cells.empty());
  EXPECT_TRUE(r->comments.empty());
}

// Matching is byte for byte: no case folding, no trimming, no prefix match.
TEST(BookGetSheetName, ComparesBytesExactly) {
  Book book;
  book_add_sheet(book.sheets, "Sheet1", "visible");
  EXPECT_NE(book_get_sheet_name(book.sheets, "Sheet1"), nullptr);
  EXPECT_EQ(book_get_sheet_name(book.sheets, "sheet1"), nullptr);
  EXPECT_EQ(book_get_sheet_name(book.sheets, " Sheet1"), nullptr);
  EXPECT_EQ(book_get_sheet_name(book.sheets, "Sheet"), nullptr);
}

// Each new map draws its own seed, so two maps made one after the other, or the cell maps of two
// sheets, never get the same seed here.
TEST(NewMaps, DrawFreshSeeds) {
  EXPECT_NE(new_row_dimensions().rows.seed(),
            new_row_dimensions().rows.seed());
  EXPECT_NE(new_column_dimensions().columns.seed(),
            new_column_dimensions().columns.seed());
  Book book;
  SheetRef a = book_add_sheet(book.sheets, "a", "visible");
  SheetRef b = book_add_sheet(book.sheets, "b", "visible");
  const auto seed_a = ReadLock<Sheet>(a)->cells.map.seed();
  const auto seed_b = ReadLock<Sheet>(b)->cells.map.seed();
  EXPECT_NE(seed_a, seed_b);
  CellMap m = new_cell_map({});
  EXPECT_EQ(m.empty_value.index(), 0u);
}

// The source is hidden and has a sibling sheet, so the copy lands third. It holds one cell at row
// 2 column 3, one merge range, a height-15 record for row 4, a width-30 record for column 2 and
// one comment. The fixture keeps the cell and comment handles to check sharing by identity.
class CopySheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = book_add_sheet(book.sheets, "Source", "hidden");
    book_add_sheet(book.sheets, "Other", "visible");
    cell = put_cell(source, 2, 3, "x");
    WriteLock<Sheet> w(source);
    w->merge_cells.push_back({1, 2, 1, 3});
    w->row_dimensions.rows.emplace(4, Boxed(RowDimension{4, 15.0}));
    w->column_dimensions.columns.emplace(2, Boxed(ColumnDimension{2, 30.0}));
    comment = Shared<Comment>::make(Comment{{1, 1}, "me", "note"});
    w->comments.push_back(comment);
  }

  Book book;
  SheetRef source;
  CellRef cell;
  CommentRef comment;
};

TEST_F(CopySheetTest, NamesTheCopyByTheReceivingBook) {
  // The copy is named "Sheet N", where N is the receiving book's sheet count once the copy is
  // added: 2 sheets plus the copy gives "Sheet 3", and an empty book gives "Sheet 1".
  SheetRef copy = book_copy_sheet(book.sheets, source);
  ASSERT_EQ(book.sheets.size(), 3u);
  EXPECT_EQ(book.sheets.back(), copy);
  EXPECT_EQ(name_of(copy), "Sheet 3");

  Book empty;
  EXPECT_EQ(name_of(book_copy_sheet(empty.sheets, source)), "Sheet 1");
}

TEST_F(CopySheetTest, KeepsNamesThatAlreadyExist) {
  Book other;
  SheetRef only = book_add_sheet(other.sheets, "Sheet 2", "visible");
  // The one-sheet book becomes two sheets, so the copy is named "Sheet 2" again. The name is not
  // made unique against the source's.
  book_copy_sheet(other.sheets, only);
  EXPECT_EQ(name_of(other.sheets[0]), "Sheet 2");
  EXPECT_EQ(name_of(other.sheets[1]), "Sheet 2");
}

TEST_F(CopySheetTest, SharesCellsAndCommentsCopiesTheRest) {
  SheetRef copy = book_copy_sheet(book.sheets, source);
  const auto source_seed =
      ReadLock<Sheet>(source)->cells.map.seed();
  {
    ReadLock<Sheet> r(copy);
    EXPECT_EQ(r->sheet_state, "hidden");
    ASSERT_EQ(r->merge_cells.size(), 1u);
    EXPECT_EQ(r->merge_cells[0].end_col, 3);
    EXPECT_EQ(r->cells.map.at(Coordinate{2, 3}), cell);
    ASSERT_EQ(r->comments.size(), 1u);
    EXPECT_EQ(r->comments[0], comment);
    EXPECT_EQ(r->row_dimensions.rows.at(4)->height, 15.0);
    // The copy's cell map keeps the source's seed, while the cells and comments match by handle.
    EXPECT_EQ(r->cells.map.seed(), source_seed);
  }
  // A value set through the copy's cell shows in the source.
  {
    ReadLock<Sheet> r(copy);
    // This write lock is taken on the shared cell itself, so the change made through the copy is
    // what the source's handle reads next.
    WriteLock<Cell> w(r->cells.map.at(Coordinate{2, 3}));
    w->value = std::string("changed");
  }
  {
    ReadLock<Cell> r(cell);
    EXPECT_EQ(std::get<Text>(r->value).view(), "changed");
  }
  // Records are the copy's own.
  {
    WriteLock<Sheet> w(copy);
    w->row_dimensions.rows.at(4)->height = 99.0;
    w->merge_cells.push_back({5, 5, 5, 5});
  }
  {
    ReadLock<Sheet> r(source);
    EXPECT_EQ(r->row_dimensions.rows.at(4)->height, 15.0);
    EXPECT_EQ(r->merge_cells.size(), 1u);
  }
  // A new cell in the source stays out of the copy.
  put_cell(source, 9, 9, "new");
  // The cell map is the copy's own: it holds the same handles, but cells added later to the source
  // do not appear in it.
  EXPECT_EQ(ReadLock<Sheet>(copy)->cells.map.count(Coordinate{9, 9}), 0u);
}

TEST_F(CopySheetTest, CopyOfACopyStillShares) {
  SheetRef copy = book_copy_sheet(book.sheets, source);
  SheetRef copy2 = book_copy_sheet(book.sheets, copy);
  EXPECT_EQ(ReadLock<Sheet>(copy2)->cells.map.at(Coordinate{2, 3}), cell);
  // The book now has four sheets, so the copy of the copy is named "Sheet 4".
  EXPECT_EQ(name_of(copy2), "Sheet 4");
}

TEST_F(CopySheetTest, CellOutlivesItsBook) {
  { Book gone = std::move(book); }
  source = SheetRef();
  WriteLock<Cell> w(cell);
  w->value = 1.5;
  EXPECT_EQ(cell->use_count(), 1u);
}

template <typename Map>
std::vector<typename Map::key_type> keys_in_order(const Map& map) {
  std::vector<typename Map::key_type> out;
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

// A sheet grown the ways sheets grow: cells made one by one (a dense block,
// scattered keys or both), sometimes rows or columns removed on the way, and
// row and column records made in random order. Sizes run from empty to a few
// thousand, so the tables meet every capacity step and many load levels.
Sheet random_sheet(std::mt19937& rng) {
  Sheet sheet;
  // `below(n)` draws uniformly from 0 to n - 1, so n must be at least 1.
  auto below = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
  };
  // Half the sheets get fewer than 60 cells and the rest fewer than 4000. In a dense block, cell i
  // goes to row 1 + i / width and column 1 + i % width: with width 3, i = 7 lands at row 3, column
  // 2.
  const std::uint32_t cells = below(2) ? below(60) : below(4000);
  const std::uint32_t width = 1 + below(40);
  const bool scattered = below(2) != 0;
  for (std::uint32_t i = 0; i < cells; ++i) {
    std::uint32_t row = scattered ? 1 + below(5000) : 1 + i / width;
    auto col = static_cast<std::uint16_t>(scattered ? 1 + below(300)
                                                    : 1 + i % width);
    sheet_cell(sheet, row, col, "t");
    // About one cell in a thousand is followed by deleting up to 4 rows or up to 2 columns, so the
    // maps also carry removals.
    if (below(1000) == 0) {
      if (below(2)) {
        sheet_delete_rows(sheet, 1 + below(50), below(5));
      } else {
        sheet_delete_cols(sheet, static_cast<std::uint16_t>(1 + below(20)),
                          static_cast<std::uint16_t>(below(3)));
      }
    }
  }
  // Two sheets in three get fewer than 40 records and the rest fewer than 1500. `try_emplace`
  // keeps the first record when a drawn row or column repeats.
  const std::uint32_t records = below(3) ? below(40) : below(1500);
  for (std::uint32_t i = 0; i < records; ++i) {
    std::uint32_t row = 1 + below(3000);
    sheet.row_dimensions.rows.try_emplace(row, RowDimension{row});
    auto col = static_cast<std::uint16_t>(1 + below(3000));
    sheet.column_dimensions.columns.try_emplace(col, ColumnDimension{col});
  }
  return sheet;
}

// A copy iterates first in its source's order: cells, row records and column
// records alike, whatever the source's capacity and insertion history.
TEST(CloneSheet, IteratesInTheSourceOrder) {
  // A fixed seed makes a failing round repeat exactly, and SCOPED_TRACE names that round.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    Sheet source = random_sheet(rng);
    Sheet copy = clone_sheet(source);
    ASSERT_EQ(keys_in_order(copy.cells.map), keys_in_order(source.cells.map));
    ASSERT_EQ(keys_in_order(copy.row_dimensions.rows),
              keys_in_order(source.row_dimensions.rows));
    ASSERT_EQ(keys_in_order(copy.column_dimensions.columns),
              keys_in_order(source.column_dimensions.columns));
    for (const auto& [key, cell] : source.cells.map) {
      ASSERT_EQ(copy.cells.map.at(key), cell);
    }
    // The records are the copy's own.
    for (const auto& [row, record] : source.row_dimensions.rows) {
      // Different addresses for the same row show the copy has its own records rather than the
      // source's boxes.
      ASSERT_NE(&*copy.row_dimensions.rows.at(row), &*record);
    }
    // A copy of the copy keeps the order too.
    Sheet again = clone_sheet(copy);
    ASSERT_EQ(keys_in_order(again.cells.map), keys_in_order(source.cells.map));
  }
}

TEST(ShareSheets, KeepsOrder) {
  std::vector<Sheet> values(3);
  values[0].name = "a";
  values[1].name = "b";
  values[2].name = "c";
  // Each sheet moves into its own handle, in the order given.
  SheetList list = share_sheets(std::move(values));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(name_of(list[0]), "a");
  EXPECT_EQ(name_of(list[2]), "c");
}

}  // namespace
}  // namespace workbook
