// The sheet searches read a packed copy of the sheet's value texts. These
// tests hold them to what the locked walk over the map-order list gives:
// every pattern and text over every value kind, the search that builds the
// copy and the ones that reuse it, and every way a cell can change between
// two searches.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <tuple>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "workbook/search/column_scan.h"
#include "workbook/search/search.h"
#include "workbook/search/text_column.h"
#include "workbook/structs/sheet_edit.h"
#include "workbook/system/memory.h"
#include "workbook/system/pool.h"
#include "workbook/utils.h"

#include "support.h"

namespace workbook {
namespace {

// About the cells of a chunk of the column, at the map's loads.
constexpr std::size_t kChunkCells = internal::TextColumn::kChunkSlots / 2;

const Shared<Cell>* raw(const CellRef& c) { return c.get(); }
const Shared<Cell>* raw(const CellRef* c) { return c ? c->get() : nullptr; }
template <typename Handles>
std::vector<const Shared<Cell>*> raw_all(const Handles& hs) {
  std::vector<const Shared<Cell>*> out;
  for (const auto& h : hs) out.push_back(raw(h));
  return out;
}

// A write counted in the sheet's cell group makes its cached copy stale,
// whatever cell it changed: here none, the count alone.
void touch(const Sheet& sheet) { sheet.group->count_write(); }

// Writes value to cell c, which sheets of via's group hold.
void write_cell(const Sheet& via, const CellRef& c, CellValue value) {
  WriteLock<Cell> w(c);
  via.group->count_write();
  w->value = std::move(value);
}

// The equality searches of sheet give for want what those of order (its
// cells in map order) give, on every path: after a write to the sheet the
// first search reads the cells, the next builds the column, later ones read
// it; and so for a first-match search that builds it.
void expect_equality_as_list(const Sheet& sheet, const std::string& want,
                             const std::vector<const CellRef*>& order) {
  SCOPED_TRACE(want);
  const auto all = raw_all(find_cells_by_str(want, order));
  const auto one = raw(find_cell_by_str(want, order));
  touch(sheet);
  EXPECT_EQ(raw_all(sheet_find_cells_by_str(sheet, want)), all);  // cells
  EXPECT_EQ(raw_all(sheet_find_cells_by_str(sheet, want)), all);  // builds
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, want)), one);
  EXPECT_EQ(raw_all(sheet_find_cells_by_str(sheet, want)), all);
  touch(sheet);
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, want)), one);  // cells
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, want)), one);  // builds
}

CellValue random_value(std::mt19937_64& rng) {
  static const char* const kWords[] = {
      "north", "NORTH", "NoRtH", "k", "K", "\u212a", "s", "S", "\u017f",
      "x", "X", "xa", "\u00e9", "\u00c9", "\u00df", "ss", "i", "I",
      "\u0131", "\u0130", "needle", "ab", "abab", "nort", "h", " ", "\t",
      "\u3000", "\u00a0", "1", "12", "-", ".", ":", "+", "true", "nan",
      "a|b", "[x]", "\\"};
  const unsigned kind = static_cast<unsigned>(rng() % 100);
  if (kind < 55) {
    std::string s;
    for (std::uint64_t n = rng() % 5; n > 0; --n) {
      s += kWords[rng() % std::size(kWords)];
    }
    return CellValue(s);
  }
  if (kind < 70) {
    return CellValue(static_cast<std::int32_t>(rng() % 4000001) - 2000000);
  }
  if (kind < 82) {
    switch (rng() % 8) {
      case 0: return CellValue(std::numeric_limits<double>::quiet_NaN());
      case 1: return CellValue(std::numeric_limits<double>::infinity());
      case 2: return CellValue(-std::numeric_limits<double>::infinity());
      case 3: return CellValue(-0.0);
      default: return CellValue(static_cast<double>(rng() % 2000000) / 64.0 - 9000.0);
    }
  }
  if (kind < 88) return CellValue(rng() % 2 == 0);
  if (kind < 95) {
    DateTime d;
    d.year = static_cast<std::int32_t>(rng() % 3) == 0 ? 10001 : 1990 + static_cast<std::int32_t>(rng() % 40);
    d.month = static_cast<std::uint8_t>(1 + rng() % 12);
    d.day = static_cast<std::uint8_t>(1 + rng() % 28);
    d.hour = static_cast<std::uint8_t>(rng() % 24);
    d.nanosecond = static_cast<std::uint32_t>(rng() % 3 == 0 ? 500000000 : 0);
    return CellValue(d);
  }
  return CellValue{};
}

class ColumnAgreement : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    pool::set_pool_size_for_testing(GetParam());
    std::mt19937_64 rng(GetParam() * 7 + 1);
    CellHashMap map;
    // More than two chunks, with a short last one.
    for (std::uint32_t r = 1; r <= 5000; ++r) {
      for (std::uint16_t c = 1; c <= 4; ++c) {
        map.emplace(Coordinate{r, c},
                    Shared<Cell>::make(Coordinate{r, c}, random_value(rng),
                                       "s"));
      }
    }
    sheet.cells = new_cell_map(std::move(map));
    order = map_order_cells(sheet.cells);
    for (std::size_t k = 0; k < order.size(); k += 97) {
      texts.push_back(value_to_text(ReadLock<Cell>(*order[k])->value));
    }
  }
  void TearDown() override { pool::set_pool_size_for_testing(0); }

  Sheet sheet;
  std::vector<const CellRef*> order;
  std::vector<std::string> texts;  // a sample of the sheet's value texts
};

TEST_P(ColumnAgreement, PatternsGiveWhatTheLockedWalkGives) {
  const char* patterns[] = {
      "north", "NoRtH", "orth", "nor+th", "nort?h", "no{1}rth", "nort*h",
      "north\\E?", "nort(?#c)?h", "nort\\Q\\E?h", "nort\\Qh\\E", "nor[t]h",
      "n.rth", "^north", "north$", "^north$", "(?x)no rth", "no rth",
      "(?-i)NORTH", "ab|cd", "abab", "ba", "needle", "eedl", "\u00e9",
      "\u00c9", "\u00df", "ss", "i", "I", "\u0131", "\u0130", "\u212a",
      "k", "K", "ks", "sk", "s", "S", "\u017f", "x", "xa", "x[a-t]",
      "a[a-f]", "x y", "  ", "\\s", "1", "12", "-1", "\\.5", "true", "TRUE",
      "2020-", ":00", "a\\b", "nan", "inf", "k+", "[a-c]b", "", "^", "$",
      ".", "(?=n)", "\\d+:\\d+", "(*COMMIT)x", "n(*ACCEPT)q", "\\|", "a\\|b",
      "\\[x\\]", "\\\\", "(?:north){2}", "h\\Kn", "(?<=h)n", "needle late",
      "ortho", "hn", "th", "-", "+", "0", "\u3000", "\u00a0", "[", "(?i"};
  for (const char* p : patterns) {
    SCOPED_TRACE(p);
    auto want_all = find_cells_by_regex(p, order);
    auto want_first = find_cell_by_regex(p, order);
    // After a change the first search reads the cells, the second builds
    // the column (scanning it as it goes), the later ones read it; and so
    // for a first search that builds it.
    touch(sheet);
    auto locked = sheet_find_cells_by_regex(sheet, p);
    auto built = sheet_find_cells_by_regex(sheet, p);
    auto first = sheet_find_cell_by_regex(sheet, p);
    auto cached = sheet_find_cells_by_regex(sheet, p);
    touch(sheet);
    auto first_locked = sheet_find_cell_by_regex(sheet, p);
    auto first_built = sheet_find_cell_by_regex(sheet, p);
    for (const auto* all : {&locked, &built, &cached}) {
      ASSERT_EQ(all->ok(), want_all.ok());
      if (all->ok()) {
        EXPECT_EQ(raw_all(**all), raw_all(*want_all));
      } else {
        EXPECT_EQ(all->error().message, want_all.error().message);
      }
    }
    for (const auto* one : {&first, &first_locked, &first_built}) {
      ASSERT_EQ(one->ok(), want_first.ok());
      if (one->ok()) {
        EXPECT_EQ(raw(**one), raw(*want_first));
      } else {
        EXPECT_EQ(one->error().message, want_first.error().message);
      }
    }
  }
}

TEST_P(ColumnAgreement, TextsEqualAsTheLockedWalkFinds) {
  std::vector<std::string> values = {"", " ", "north", "NORTH", " north\t",
                                     "k", "\u212a", "true", "nan", "inf",
                                     "-0", "absent", "\u3000x\u00a0"};
  for (const std::string& t : texts) {
    values.push_back(t);
    std::string padded(" ");
    padded.append(t).append("\u3000");
    values.push_back(std::move(padded));
  }
  for (const std::string& v : values) expect_equality_as_list(sheet, v, order);
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, ColumnAgreement,
                         ::testing::Values(1, 2, 8));

// Equality over texts that mostly hold the text sought, as they are or
// padded, longer or in other case: many texts of a range are candidates,
// and the column search must still find what the locked walk finds.
TEST(ColumnEquality, CommonTextsGiveWhatTheLockedWalkGives) {
  const char* const kTexts[] = {
      "north depot", " north depot", "north depot\u3000", "north depots",
      "xnorth depot", "north depot north depot", "north  depot",
      "\u3000north depot\t", "NORTH DEPOT", "depot"};
  Sheet sheet;
  std::mt19937 rng(17);
  for (std::uint32_t i = 0; i < 5 * kChunkCells; ++i) {
    // Long runs of rare texts between the common ones, so that a chunk is
    // searched both ways.
    const bool rare = i / 3000 % 2 == 1;
    const std::string text =
        rare ? "filler " + std::to_string(i)
             : kTexts[rng() % std::size(kTexts)];
    sheet_cell(sheet, i / 40 + 1, static_cast<std::uint16_t>(i % 40 + 1), text);
  }
  const std::vector<const CellRef*> order = map_order_cells(sheet.cells);
  for (const char* want : {"north depot", " north depot\t", "north depots",
                           "NORTH DEPOT", "depot north", "filler 3001"}) {
    expect_equality_as_list(sheet, want, order);
  }
}

// The column search compares the bytes of the texts whose key is the
// sought text's: a text equal to it once trimmed must have its key, whatever
// its length and padding.
TEST(TextKey, TextsEqualOnceTrimmedShareAKey) {
  const std::string base = "needle late\u00e9 and 12345";
  const char* const kPads[][2] = {{" ", ""}, {"", "\t"}, {"\n ", " \r"},
                                  {"\u3000", "\u00a0"}, {"\u2028", "\u205f"}};
  for (std::size_t n = 0; n <= base.size(); ++n) {
    const std::string text = base.substr(0, n);
    for (const auto& pad : kPads) {
      EXPECT_EQ(internal::text_key(pad[0] + text + pad[1]),
                internal::text_key(text))
          << n << " '" << pad[0] << "' '" << pad[1] << "'";
    }
  }
}

// Texts that share a key but differ are told apart by their bytes: a sheet
// of such texts, some padded, searched for each of them and for one it does
// not hold.
TEST(ColumnEquality, TextsSharingAKeyAreToldApart) {
  std::vector<std::string> shared{"shared 0"};
  const std::uint16_t key = internal::text_key(shared[0]);
  for (std::uint32_t i = 1; shared.size() < 5; ++i) {
    std::string t = "shared " + std::to_string(i);
    if (internal::text_key(t) == key) shared.push_back(std::move(t));
  }
  const std::string absent = shared.back();
  shared.pop_back();
  Sheet sheet;
  std::mt19937 rng(3);
  for (std::uint32_t i = 0; i < 3 * kChunkCells; ++i) {
    std::string text = shared[rng() % shared.size()];
    if (rng() % 4 == 0) text = "\t" + text + " ";
    sheet_cell(sheet, i / 40 + 1, static_cast<std::uint16_t>(i % 40 + 1), text);
  }
  const std::vector<const CellRef*> order = map_order_cells(sheet.cells);
  std::vector<std::string> wants = shared;
  wants.push_back(absent);
  wants.push_back(" " + shared[1] + "\u3000");
  for (const std::string& want : wants) {
    expect_equality_as_list(sheet, want, order);
  }
}

// Each way a cell's value can change between two searches; the second must
// see it.
enum class Way { kSheetCell, kCellHandle, kThroughCopy, kCopySeesSource, kNewKey };

class ColumnValidity : public ::testing::TestWithParam<std::tuple<Way, std::size_t>> {
 protected:
  void SetUp() override { pool::set_pool_size_for_testing(std::get<1>(GetParam())); }
  void TearDown() override { pool::set_pool_size_for_testing(0); }
};

void expect_found(const Sheet& sheet, const char* text, const Shared<Cell>* want) {
  SCOPED_TRACE(text);
  std::vector<const Shared<Cell>*> all;
  if (want) all.push_back(want);
  EXPECT_EQ(raw_all(*sheet_find_cells_by_regex(sheet, text)), all);
  EXPECT_EQ(raw(*sheet_find_cell_by_regex(sheet, text)), want);
  EXPECT_EQ(raw_all(sheet_find_cells_by_str(sheet, text)), all);
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, text)), want);
}

TEST_P(ColumnValidity, SecondSearchSeesTheChange) {
  const Way way = std::get<0>(GetParam());
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 3000; ++r) {
    for (std::uint16_t c = 1; c <= 3; ++c) {
      sheet_cell(sheet, r, c, std::to_string(r * 3 + c).insert(0, 1, 'v'));
    }
  }
  Sheet copy;
  const bool copied = way == Way::kThroughCopy || way == Way::kCopySeesSource;
  if (copied) copy = clone_sheet(sheet);
  Sheet& written = way == Way::kThroughCopy ? copy : sheet;
  Sheet& searched = way == Way::kCopySeesSource ? copy : sheet;
  // Both sheets have a current column.
  expect_found(sheet, "moved", nullptr);
  if (copied) expect_found(copy, "moved", nullptr);

  auto set = [&](const char* text) -> const Shared<Cell>* {
    switch (way) {
      case Way::kCellHandle: {
        CellRef c = written.cells.map.find(Coordinate{2000, 2})->second;
        write_cell(written, c, std::string(text));
        return c.get();
      }
      case Way::kNewKey:
        return sheet_cell(written, 5000, 1, text).get();
      default:
        return sheet_cell(written, 2000, 2, text).get();
    }
  };
  const Shared<Cell>* moved = set("moved");
  expect_found(searched, "moved", moved);
  if (copied) expect_found(written, "moved", moved);
  set("back");
  expect_found(searched, "moved", nullptr);
  expect_found(searched, "back", moved);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ColumnValidity,
    ::testing::Combine(::testing::Values(Way::kSheetCell, Way::kCellHandle,
                                         Way::kThroughCopy,
                                         Way::kCopySeesSource, Way::kNewKey),
                       ::testing::Values(1, 8)));

// A write reaches the columns of exactly the sheets that can hold the
// written cell: the sheet it goes through, its copies and their copies; a
// sheet outside the group keeps its column (the same one) and its answers.
enum class GroupWrite { kSheetCell, kNewKey, kCellHandle, kDeleteRows };

class ColumnGroups
    : public ::testing::TestWithParam<std::tuple<GroupWrite, int>> {};

TEST_P(ColumnGroups, WritesReachExactlyTheSheetsOfTheGroup) {
  const auto [way, through] = GetParam();
  SheetList sheets;
  SheetRef a = book_add_sheet(sheets, "a", "visible");
  SheetRef outside = book_add_sheet(sheets, "d", "visible");
  for (SheetRef s : {a, outside}) {
    WriteLock<Sheet> w(s);
    for (std::uint32_t r = 1; r <= 3000; ++r) {
      sheet_cell(*w, r, 1, r == 2000 ? "needle" : "x " + std::to_string(r));
    }
  }
  SheetRef b = book_copy_sheet(sheets, a);
  SheetRef c = book_copy_sheet(sheets, b);
  const SheetRef group[] = {a, b, c};
  const SheetRef all[] = {a, b, c, outside};
  auto column_of = [](const SheetRef& s) {
    ReadLock<Sheet> r(s);
    return r->cache.get<internal::SheetSearchCache>().column();
  };
  auto found = [](const SheetRef& s, const char* text) {
    ReadLock<Sheet> r(s);
    return sheet_find_cells_by_str(*r, text).size();
  };
  for (const SheetRef& s : all) {
    found(s, "needle");
    found(s, "needle");  // builds the column
    ASSERT_NE(column_of(s), nullptr);
  }
  const auto kept = column_of(outside);

  {
    WriteLock<Sheet> w(group[through]);
    switch (way) {
      case GroupWrite::kSheetCell:
        sheet_cell(*w, 2000, 1, "moved");
        break;
      case GroupWrite::kNewKey:  // changes this sheet's map only
        sheet_cell(*w, 9000, 1, "moved");
        break;
      case GroupWrite::kCellHandle: {
        CellRef cell = w->cells.map.at(Coordinate{2000, 1});
        WriteLock<Cell> cw(cell);
        w->group->count_write();
        cw->value = std::string("moved");
        break;
      }
      case GroupWrite::kDeleteRows:  // moves the cells below, in every sheet
        sheet_delete_rows(*w, 10, 5);
        break;
    }
  }
  const bool moved = way == GroupWrite::kSheetCell || way == GroupWrite::kCellHandle;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const bool sees_new_key = way == GroupWrite::kNewKey && i == through;
    EXPECT_EQ(found(group[i], "moved"), moved || sees_new_key ? 1u : 0u);
    EXPECT_EQ(found(group[i], "needle"), moved ? 0u : 1u);
    EXPECT_EQ(found(group[i], "moved"), moved || sees_new_key ? 1u : 0u);
  }
  EXPECT_EQ(found(outside, "needle"), 1u);
  EXPECT_EQ(found(outside, "moved"), 0u);
  EXPECT_EQ(column_of(outside), kept);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ColumnGroups,
    ::testing::Combine(::testing::Values(GroupWrite::kSheetCell,
                                         GroupWrite::kNewKey,
                                         GroupWrite::kCellHandle,
                                         GroupWrite::kDeleteRows),
                       ::testing::Values(0, 1, 2)));

// A dropped column's pages go to the next column of about the same size
// (SpareBlocks), which must show its own texts only, never what the pages
// held before; and what the next build does not take goes when it ends.
TEST(TextColumnMemory, DroppedPagesReusedOrReleased) {
#ifdef QUORVEL_PLAIN_ALLOCATION
  GTEST_SKIP() << "columns take no mappings under AddressSanitizer";
#endif
  using internal::TextColumn;
  Sheet sheet;
  const std::size_t n = 3 * kChunkCells + 17;
  std::vector<CellRef> handles;
  for (std::size_t i = 0; i < n; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "old text %010zu", i);
    handles.push_back(sheet_cell(sheet, static_cast<std::uint32_t>(i / 10 + 1),
                                 static_cast<std::uint16_t>(i % 10 + 1),
                                 text));
  }
  const CellHashMap& map = sheet.cells.map;
  auto spares = std::make_shared<internal::SpareBlocks>();
  auto build = [&] {
    auto column = std::make_unique<TextColumn>(
        map.slot_count(), internal::MapState::of(map), 0, spares);
    for (std::size_t c = 0; c < column->chunk_count(); ++c) {
      EXPECT_TRUE(column->build_chunk(c, map));
    }
    return column;
  };
  std::vector<const void*> old_blocks;
  {
    auto old = build();
    for (std::size_t c = 0; c < old->chunk_count(); ++c) {
      old_blocks.push_back(old->chunk(c).ends);
    }
  }
  EXPECT_GT(spares->bytes(), 0u);

  // A little shorter everywhere, so that the old bytes lie past the new
  // texts; one cell of another kind.
  auto new_text = [](std::size_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "new text %09zu", i * 7);
    return std::string(text);
  };
  for (std::size_t i = 0; i < n; ++i) {
    write_cell(sheet, handles[i], new_text(i));
  }
  write_cell(sheet, handles[n / 2], CellValue(-12.5));
  auto fresh = build();
  std::size_t reused = 0, k = 0;
  for (std::size_t c = 0; c < fresh->chunk_count(); ++c) {
    const TextColumn::Chunk& chunk = fresh->chunk(c);
    reused += std::count(old_blocks.begin(), old_blocks.end(),
                         static_cast<const void*>(chunk.ends));
    for (std::size_t i = 0; i < chunk.cells; ++i, ++k) {
      const CellRef& cell =
          map.slot(c * TextColumn::kChunkSlots + chunk.slots[i]).second;
      ASSERT_EQ(chunk.text(i), value_to_text(ReadLock<Cell>(cell)->value))
          << k;
    }
  }
  EXPECT_EQ(k, n);
  EXPECT_GT(reused, 0u);
  fresh.reset();

  // Through the searches: the column that the first search after a write
  // drops goes to the sheet's spares; the build of the search after it
  // takes what it needs, and what it leaves goes.
  const std::string one = new_text(1);
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, one)), handles[1].get());
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, one)), handles[1].get());
  const auto& cache = sheet.cache.get<internal::SheetSearchCache>();
  EXPECT_EQ(cache.spares()->bytes(), 0u);
  write_cell(sheet, handles[1], std::string("written"));
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, one)), nullptr);
  EXPECT_GT(cache.spares()->bytes(), 0u);
  EXPECT_EQ(raw(sheet_find_cell_by_str(sheet, "written")), handles[1].get());
  EXPECT_NE(cache.column(), nullptr);
  EXPECT_EQ(cache.spares()->bytes(), 0u);
}

// Searches of one sheet build, publish, reuse and drop its column together
// while writers change cells through their handles, now and then (so that
// columns get built and reused between writes).
TEST(TextColumnSearches, CellWritersBetweenAndDuring) {
  pool::set_pool_size_for_testing(1);
  auto sheet = Shared<Sheet>::make();
  std::vector<CellRef> handles;
  {
    WriteLock<Sheet> w(sheet);
    for (std::uint32_t i = 0; i < 3000; ++i) {
      handles.push_back(sheet_cell(*w, i / 30 + 1,
                                   static_cast<std::uint16_t>(i % 30 + 1),
                                   "v0"));
    }
  }
  const CellGroupRef group = ReadLock<Sheet>(sheet)->group;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t n = 1; !stop.load(); ++n) {
        CellRef& c = handles[(n * 7919 + static_cast<std::uint32_t>(t)) %
                             handles.size()];
        {
          WriteLock<Cell> w(c);
          group->count_write();
          w->value = std::string("v") + std::to_string(n % 1000);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(n % 3 * 500));
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        ReadLock<Sheet> r(sheet);
        auto all = sheet_find_cells_by_regex(*r, "^V\\d+$");
        if (!all.ok() || all->size() != 3000) ++bad;
        if (sheet_find_cell_by_str(*r, "no such value")) ++bad;
        if (sheet_find_cells_by_str(*r, "w").size() != 0) ++bad;
        auto first = sheet_find_cell_by_regex(*r, "v");
        if (!first.ok() || !*first) ++bad;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  stop = true;
  for (auto& th : threads) th.join();
  pool::set_pool_size_for_testing(0);
  EXPECT_EQ(bad.load(), 0);
}

// As the searches use the column slot, on plain threads (no pool), so that
// the thread sanitizer sees every hand-over: readers of one sheet check,
// drop, build, publish and read columns while writers change cells through
// their handles. Every text a reader reads must be one a cell held.
TEST(TextColumnReadersThreads, ShareOneSlotWithCellWriters) {
  auto sheet = Shared<Sheet>::make();
  std::vector<CellRef> handles;
  {
    WriteLock<Sheet> w(sheet);
    for (std::uint32_t i = 0; i < 5000; ++i) {
      handles.push_back(sheet_cell(*w, i / 50 + 1,
                                   static_cast<std::uint16_t>(i % 50 + 1),
                                   "v0"));
    }
  }
  const CellGroupRef group = ReadLock<Sheet>(sheet)->group;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> reused{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (std::uint32_t n = 1; !stop.load(); ++n) {
      {
        WriteLock<Cell> w(handles[n * 7919 % handles.size()]);
        group->count_write();
        w->value = std::string("v") + std::to_string(n);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(n % 4 * 300));
      // Now and then hold off until a reader has reused a column, so that
      // reuse is exercised however slowly a build runs (sanitizers, a
      // loaded machine), not only when a build beats the next write.
      if (n % 16 == 0) {
        const int seen = reused.load();
        while (reused.load() == seen && !stop.load()) {
          std::this_thread::yield();
        }
      }
    }
  });
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        ReadLock<Sheet> r(sheet);
        const CellHashMap& map = r->cells.map;
        const std::uint64_t writes = r->group->writes();
        const auto state = internal::MapState::of(map);
        const auto& cache = r->cache.get<internal::SheetSearchCache>();
        std::shared_ptr<const internal::TextColumn> column = cache.column();
        if (column && !column->current(state, writes)) {
          cache.drop_column(column.get());
          column.reset();
        }
        if (column) {
          ++reused;
        } else {
          auto fresh = std::make_shared<internal::TextColumn>(
              map.slot_count(), state, writes, cache.spares());
          for (std::size_t c = 0; c < fresh->chunk_count(); ++c) {
            if (!fresh->build_chunk(c, map)) ++bad;
          }
          if (fresh->current(state, r->group->writes())) {
            cache.set_column(fresh);
          }
          column = std::move(fresh);
        }
        std::size_t texts = 0;
        for (std::size_t c = 0; c < column->chunk_count(); ++c) {
          const auto& chunk = column->chunk(c);
          for (std::size_t i = 0; i < chunk.cells; ++i, ++texts) {
            const std::string_view text = chunk.text(i);
            if (text.size() < 2 || text[0] != 'v') ++bad;
          }
        }
        if (texts != handles.size()) ++bad;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (int waited = 0; reused.load() == 0 && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reused.load(), 0);
}

// Columns of several sheets built and dropped on plain threads at once, each
// sheet's dropped pages handed to its next column: each column must hold
// its own sheet's texts.
TEST(TextColumnReadersThreads, ColumnsOfSheetsShareDroppedPages) {
  using internal::TextColumn;
  constexpr int kThreads = 4;
  auto prefix_of = [](int t) {
    std::string p = "t";
    p += std::to_string(t);
    p += ' ';
    return p;
  };
  std::vector<Sheet> sheets(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (std::uint32_t i = 0; i < 2 * kChunkCells; ++i) {
      // Long enough that a dropped column is kept for reuse, not unmapped.
      std::string text = prefix_of(t);
      text += std::to_string(i % 1000);
      text.append(32, '.');
      sheet_cell(sheets[t], i / 8 + 1, static_cast<std::uint16_t>(i % 8 + 1),
                 text);
    }
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string prefix = prefix_of(t);
      const CellHashMap& map = sheets[t].cells.map;
      auto spares = std::make_shared<internal::SpareBlocks>();
      for (int round = 0; round < 40; ++round) {
        TextColumn column(map.slot_count(), internal::MapState::of(map), 0,
                          spares);
        for (std::size_t c = 0; c < column.chunk_count(); ++c) {
          if (!column.build_chunk(c, map)) ++bad;
        }
        for (std::size_t c = 0; c < column.chunk_count(); ++c) {
          const TextColumn::Chunk& chunk = column.chunk(c);
          for (std::size_t i = 0; i < chunk.cells; ++i) {
            if (chunk.text(i).substr(0, prefix.size()) != prefix) ++bad;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace workbook
