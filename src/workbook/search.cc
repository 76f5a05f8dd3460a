#include "workbook/search.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "workbook/letters.h"
#include "workbook/pool.h"
#include "workbook/utils.h"

namespace workbook {
namespace {

using Hits = std::vector<const CellRef*>;

constexpr auto kAlways = [](Coordinate) { return true; };

const CellRef* first_of(CellList cells, std::optional<std::size_t> k) {
  return k ? cells[*k] : nullptr;
}

// Whether cells[k] gets text by with_text and then satisfies test(view).
// Forced inline: left out of line in the sheet walks, it cost a call and an
// out-of-line lock per cell.
template <typename WithText, typename Test>
[[gnu::always_inline]] inline bool qualifies(CellList cells, std::size_t k,
                                             const WithText& with_text,
                                             const Test& test) {
  prefetch_ahead(cells, k);
  CellView view = read_cell(*cells[k], with_text);
  return view.has_text && test(view);
}

// Every handle whose cell satisfies test(view), in list order.
template <typename WithText, typename Test>
Hits collect(CellList cells, WithText with_text, Test test) {
  return pool::filter<const CellRef*>(
      cells.size(), [&](std::size_t k, Hits& out) {
        if (qualifies(cells, k, with_text, test)) out.push_back(cells[k]);
      });
}

template <typename WithText, typename Test>
const CellRef* first(CellList cells, WithText with_text, Test test) {
  return first_of(cells, pool::find_first(cells.size(), [&](std::size_t k) {
                    return qualifies(cells, k, with_text, test);
                  }));
}

// A sheet's cells in map order, handed out a piece at a time. The sheet
// searches test the pieces while the map is still being walked, and a first
// search stops walking once it has its cell.
class MapWalk {
 public:
  explicit MapWalk(const CellMap& cells)
      : it_(cells.map.begin()), end_(cells.map.end()) {}

  // Sheets of at most one piece are searched as a list: no stream to set up,
  // and fewer than two cells stay on the calling thread.
  static constexpr std::size_t kPiece = 4096;

  bool operator()(Hits& piece) {
    piece.reserve(kPiece);
    for (; it_ != end_ && piece.size() < kPiece; ++it_) {
      piece.push_back(&it_->second);
    }
    return !piece.empty();
  }

 private:
  CellHashMap::const_iterator it_, end_;
};

// What a search over map_order_cells(sheet.cells) gives, for a search whose
// cell test is pred(list, k).
template <typename Pred>
Hits sheet_collect(const Sheet& sheet, Pred pred) {
  if (sheet.cells.map.size() <= MapWalk::kPiece) {
    const Hits list = map_order_cells(sheet.cells);
    return pool::filter<const CellRef*>(
        list.size(), [&](std::size_t k, Hits& out) {
          if (pred(CellList(list), k)) out.push_back(list[k]);
        });
  }
  Hits out;
  MapWalk walk(sheet.cells);
  pool::stream<Hits>(
      walk,
      [&](const Hits& piece) {
        Hits kept;
        for (std::size_t k = 0; k < piece.size(); ++k) {
          if (pred(CellList(piece), k)) kept.push_back(piece[k]);
        }
        return kept;
      },
      [&](Hits kept) {
        out.insert(out.end(), kept.begin(), kept.end());
        return true;
      });
  return out;
}

template <typename Pred>
const CellRef* sheet_first(const Sheet& sheet, Pred pred) {
  if (sheet.cells.map.size() <= MapWalk::kPiece) {
    const Hits list = map_order_cells(sheet.cells);
    return first_of(list, pool::find_first(list.size(), [&](std::size_t k) {
                      return pred(CellList(list), k);
                    }));
  }
  // A piece's first qualifying handle, or null. A trivial struct: the
  // pipeline takes neither bare pointers to const nor non-trivial small types.
  struct Hit {
    const CellRef* cell;
  };
  const CellRef* found = nullptr;
  MapWalk walk(sheet.cells);
  pool::stream<Hits>(
      walk,
      [&](const Hits& piece) {
        for (std::size_t k = 0; k < piece.size(); ++k) {
          if (pred(CellList(piece), k)) return Hit{piece[k]};
        }
        return Hit{nullptr};
      },
      [&](Hit hit) {
        found = hit.cell;
        return found == nullptr;
      });
  return found;
}

// The cell test of a search that reads text.
template <typename WithText, typename Test>
auto text_test(WithText with_text, Test test) {
  return [with_text, test](CellList cells, std::size_t k) {
    return qualifies(cells, k, with_text, test);
  };
}

// The cell test of find_cell_by_coords: the coordinate alone, no text.
auto coords_test(Coordinate want) {
  return [want](CellList cells, std::size_t k) {
    prefetch_ahead(cells, k);
    ReadLock<Cell> c(**cells[k]);
    return c->coordinate == want;
  };
}

Error letter_error(std::string_view letter) {
  return Error{"Invalid cell reference: '" + std::string(letter) + "'", {}};
}

struct TextEquals {
  std::string_view want;  // trimmed
  bool operator()(const CellView& view) const {
    return trim_white_space(view.text) == want;
  }
};

struct Matches {
  const Regex& re;
  bool operator()(const CellView& view) const { return re.search(view.text); }
};

// Compiles the cell pattern and, when it compiles, runs search(regex) with
// it; a bad pattern fails before any cell is read.
template <typename Search>
auto with_pattern(std::string_view regex, Search search)
    -> Result<decltype(search(std::declval<const Regex&>()))> {
  Result<Regex> re = compile_cell_pattern(regex);
  if (!re) return re.error();
  return search(*re);
}

template <typename Limit>
Result<Hits> pattern_search(std::string_view regex, CellList cells,
                            Limit limit) {
  return with_pattern(regex, [&](const Regex& re) {
    return collect(cells, limit, Matches{re});
  });
}

template <typename Limit>
Result<Hits> sheet_pattern_search(const Sheet& sheet, std::string_view regex,
                                  Limit limit) {
  return with_pattern(regex, [&](const Regex& re) {
    return sheet_collect(sheet, text_test(limit, Matches{re}));
  });
}

std::vector<std::string> values_where(CellList cells, auto qualifies) {
  return pool::filter<std::string>(
      cells.size(), [&](std::size_t k, std::vector<std::string>& out) {
        prefetch_ahead(cells, k);
        CellView view = read_cell(*cells[k], qualifies);
        if (view.has_text) out.emplace_back(view.text);
      });
}

}  // namespace

namespace internal {

std::string& scratch_text() {
  thread_local std::string buf;
  if (buf.capacity() > (std::size_t{1} << 20)) std::string().swap(buf);
  return buf;
}

}  // namespace internal

Result<Regex> compile_cell_pattern(std::string_view regex) {
  std::string pattern;
  pattern.reserve(regex.size() + 4);
  pattern += "(?i)";
  pattern += regex;
  return Regex::compile(pattern);
}

std::vector<const CellRef*> map_order_cells(const CellMap& cells) {
  Hits out;
  out.reserve(cells.map.size());
  for (const auto& entry : cells.map) out.push_back(&entry.second);
  return out;
}

std::vector<const CellRef*> cell_list(const std::vector<CellRef>& cells) {
  Hits out;
  out.reserve(cells.size());
  for (const CellRef& cell : cells) out.push_back(&cell);
  return out;
}

const CellRef* find_cell_by_str(std::string_view value, CellList cells) {
  return first(cells, kAlways, TextEquals{trim_white_space(value)});
}

std::vector<const CellRef*> find_cells_by_str(std::string_view value,
                                              CellList cells) {
  return collect(cells, kAlways, TextEquals{trim_white_space(value)});
}

Result<const CellRef*> find_cell_by_regex(std::string_view regex,
                                          CellList cells) {
  return with_pattern(regex, [&](const Regex& re) {
    return first(cells, kAlways, Matches{re});
  });
}

Result<std::vector<const CellRef*>> find_cells_by_regex(std::string_view regex,
                                                        CellList cells) {
  return pattern_search(regex, cells, kAlways);
}

const CellRef* find_cell_by_coords(std::uint32_t row, std::uint16_t col,
                                   CellList cells) {
  // The coordinate is all it needs: no text is made.
  auto test = coords_test(Coordinate{row, col});
  return first_of(cells, pool::find_first(cells.size(), [&](std::size_t k) {
                    return test(cells, k);
                  }));
}

Result<const CellRef*> find_cell_by_letter(std::string_view letter,
                                           CellList cells) {
  std::optional<Coordinate> c = parse_cell_reference(letter);
  if (!c) return letter_error(letter);
  return find_cell_by_coords(c->row, c->column, cells);
}

// The cells whose row (column, by Field) lies in [first, last], in list
// order.
template <auto Field, typename Key>
std::vector<const CellRef*> filter_key_range(Key first, Key last,
                                             CellList cells) {
  return pool::filter<const CellRef*>(
      cells.size(), [&](std::size_t k, Hits& out) {
        prefetch_ahead(cells, k);
        Key key;
        {
          ReadLock<Cell> c(**cells[k]);
          key = c->coordinate.*Field;
        }
        if (key >= first && key <= last) out.push_back(cells[k]);
      });
}

std::vector<const CellRef*> find_cells_range_cols(std::uint16_t start_col,
                                                  std::uint16_t end_col,
                                                  CellList cells) {
  return filter_key_range<&Coordinate::column>(start_col, end_col, cells);
}

std::vector<const CellRef*> find_cells_range_rows(std::uint32_t start_row,
                                                  std::uint32_t end_row,
                                                  CellList cells) {
  return filter_key_range<&Coordinate::row>(start_row, end_row, cells);
}

std::vector<std::string> find_values_by_col_rows(
    std::uint16_t col, std::span<const std::uint32_t> rows, CellList cells) {
  return values_where(cells, [&](Coordinate c) {
    return c.column == col &&
           std::find(rows.begin(), rows.end(), c.row) != rows.end();
  });
}

std::vector<std::string> find_values_by_row_cols(
    std::uint32_t row, std::span<const std::uint16_t> cols, CellList cells) {
  return values_where(cells, [&](Coordinate c) {
    return c.row == row &&
           std::find(cols.begin(), cols.end(), c.column) != cols.end();
  });
}

Result<std::vector<const CellRef*>> find_cells_for_cols_by_regex(
    std::string_view regex, std::uint32_t row_stop, CellList cells) {
  return pattern_search(regex, cells,
                        [row_stop](Coordinate c) { return c.row <= row_stop; });
}

Result<std::vector<const CellRef*>> find_cells_for_rows_by_regex(
    std::string_view regex, std::uint16_t col_stop, CellList cells) {
  return pattern_search(
      regex, cells, [col_stop](Coordinate c) { return c.column <= col_stop; });
}

const CellRef* sheet_find_cell_by_str(const Sheet& sheet,
                                      std::string_view value) {
  return sheet_first(sheet,
                     text_test(kAlways, TextEquals{trim_white_space(value)}));
}

std::vector<const CellRef*> sheet_find_cells_by_str(const Sheet& sheet,
                                                    std::string_view value) {
  return sheet_collect(sheet,
                       text_test(kAlways, TextEquals{trim_white_space(value)}));
}

Result<const CellRef*> sheet_find_cell_by_regex(const Sheet& sheet,
                                                std::string_view regex) {
  return with_pattern(regex, [&](const Regex& re) {
    return sheet_first(sheet, text_test(kAlways, Matches{re}));
  });
}

Result<std::vector<const CellRef*>> sheet_find_cells_by_regex(
    const Sheet& sheet, std::string_view regex) {
  return sheet_pattern_search(sheet, regex, kAlways);
}

Result<const CellRef*> sheet_find_cell_by_letter(const Sheet& sheet,
                                                 std::string_view letter) {
  std::optional<Coordinate> c = parse_cell_reference(letter);
  if (!c) return letter_error(letter);
  return sheet_first(sheet, coords_test(*c));
}

Result<std::vector<const CellRef*>> sheet_find_cells_for_cols_by_regex(
    const Sheet& sheet, std::string_view regex, std::uint32_t row_stop) {
  return sheet_pattern_search(
      sheet, regex, [row_stop](Coordinate c) { return c.row <= row_stop; });
}

Result<std::vector<const CellRef*>> sheet_find_cells_for_rows_by_regex(
    const Sheet& sheet, std::string_view regex, std::uint16_t col_stop) {
  return sheet_pattern_search(
      sheet, regex, [col_stop](Coordinate c) { return c.column <= col_stop; });
}

}  // namespace workbook
