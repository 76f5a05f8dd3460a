#include "workbook/search/search.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "workbook/letters.h"
#include "workbook/search/cell_read.h"
#include "workbook/search/column_scan.h"
#include "workbook/search/needle.h"
#include "workbook/search/scan_loop.h"
#include "workbook/search/text_column.h"
#include "workbook/system/pool.h"
#include "workbook/utils.h"

namespace workbook {
namespace {

// The scan drivers (scan_loop.h) and the scans over a sheet's text column
// (column_scan.h, needle.h).
using internal::collect;
using internal::collect_owned;
using internal::ColumnPattern;
using internal::first;
using internal::first_owned;
using internal::Hits;
using internal::ListSeq;
using internal::scratch_text;
using internal::sheet_collect;
using internal::sheet_first;
using internal::text_key;
using internal::TextColumn;
using internal::SlotSeq;

constexpr auto kAlways = [](Coordinate) { return true; };

// SECTION: which value texts can hold a character
//
// The value texts of the kinds other than String are made from a few ASCII
// characters only (value.cc):
//   Integer   std::to_chars of an int32: "-" and digits;
//   Number    "NaN", "inf", "-inf", or the plain decimal of float_text.h:
//             "-", digits and ".";
//   Bool      "true" or "false";
//   DateTime  the year with "+" or "-" when outside 0 to 9999, then digits
//             joined by "-", " ", ":" and a "." before the fraction;
//   Empty     "".
// So a search can tell, before making any text, that a value of such a kind
// cannot match: a pattern whose every match holds a code unit that none of
// its texts holds, or a search text holding such a character.

constexpr unsigned kind_bit(ValueKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

bool text_may_hold(ValueKind kind, unsigned c) {
  switch (kind) {
    case ValueKind::kInteger:
      return is_digit(c) || c == '-';
    case ValueKind::kNumber:
      return is_digit(c) || c == '-' || c == '.' || c == 'N' || c == 'a' ||
             c == 'i' || c == 'n' || c == 'f';
    case ValueKind::kBool:
      return c == 't' || c == 'r' || c == 'u' || c == 'e' || c == 'f' ||
             c == 'a' || c == 'l' || c == 's';
    case ValueKind::kDateTime:
      return is_digit(c) || c == '-' || c == '+' || c == ' ' || c == ':' ||
             c == '.';
    case ValueKind::kEmpty:
    case ValueKind::kString:
      break;
  }
  return false;
}

constexpr ValueKind kMadeKinds[] = {ValueKind::kEmpty, ValueKind::kNumber,
                                    ValueKind::kInteger, ValueKind::kBool,
                                    ValueKind::kDateTime};

// The kinds (other than String) none of whose value texts holds the code
// unit, nor, for an ASCII letter, its other case: a caseless pattern may
// match either. A unit from 128 up never stands in these ASCII texts.
unsigned kinds_without_unit(int unit) {
  if (unit < 0) return 0;
  const auto u = static_cast<unsigned>(unit);
  const bool letter = is_ascii_letter(u);
  unsigned kinds = 0;
  for (ValueKind kind : kMadeKinds) {
    bool may = u < 0x80 && (text_may_hold(kind, u) ||
                            (letter && text_may_hold(kind, u ^ 0x20)));
    if (!may) kinds |= kind_bit(kind);
  }
  return kinds;
}

// The kinds (other than String) whose value text can never equal want.
// These texts have no white space at either end, so trimming leaves them
// as they are.
unsigned kinds_never_equal(std::string_view want) {
  unsigned kinds = 0;
  for (ValueKind kind : kMadeKinds) {
    bool may = kind == ValueKind::kEmpty ? want.empty() : !want.empty();
    for (unsigned char c : want) may = may && text_may_hold(kind, c);
    if (!may) kinds |= kind_bit(kind);
  }
  return kinds;
}

// SECTION: the cell tests

// Pattern matching. A String value is matched in place under the cell's
// lock; the other kinds get their value text made, unless the pattern
// cannot match any text of their kind. Cells outside the coordinate limit
// get no text.
template <typename Limit>
class PatternScan {
 public:
  PatternScan(const Regex& re, Limit limit) : re_(re), limit_(limit) {
    Regex::RequiredUnits units = re.required_units();
    skip_ = kinds_without_unit(units.first) | kinds_without_unit(units.last);
    if (units.first >= 0) {
      const auto u = static_cast<unsigned char>(units.first);
      const bool letter = is_ascii_letter(u);
      first_ = u;
      first_other_ = letter ? static_cast<unsigned char>(u ^ 0x20) : u;
      has_first_ = true;
    }
  }

  class Piece {
   public:
    explicit Piece(const PatternScan& scan)
        : scan_(scan),
          search_(scan.re_.searcher()),
          buf_(scratch_text()) {}
    bool operator()(const Shared<Cell>& cell) {
      {
        ReadLock<Cell> c(cell);
        if (!scan_.limit_(c->coordinate)) return false;
        const CellValue& v = c->value;
        if (const auto* s = std::get_if<Text>(&v)) {
          const std::string_view text = s->view();
          return scan_.may_match(text) && search_(text);
        }
        if (scan_.skip_ & kind_bit(value_kind(v))) return false;
        buf_.clear();
        append_value_text(v, buf_);
      }
      return search_(buf_);
    }

   private:
    const PatternScan& scan_;
    Regex::Searcher search_;
    std::string& buf_;
  };
  Piece piece() const { return Piece(*this); }

 private:
  // The engine's own first check, without the call: a text that holds the
  // first code unit of every match in neither case cannot match. Most
  // texts of a selective pattern end here.
  bool may_match(std::string_view text) const {
    if (!has_first_) return true;
    for (char ch : text) {
      const auto b = static_cast<unsigned char>(ch);
      if (b == first_ || b == first_other_) return true;
    }
    return false;
  }

  const Regex& re_;
  Limit limit_;
  unsigned skip_ = 0;  // kind bits that cannot match
  bool has_first_ = false;
  unsigned char first_ = 0, first_other_ = 0;
};

// Whether text, trimmed, equals want (trimmed already). Trimming only
// shortens: a shorter text cannot be equal, and one of want's length is
// equal only as it is.
inline bool equal_once_trimmed(std::string_view text, std::string_view want) {
  if (text.size() == want.size()) return text == want;
  return text.size() > want.size() && trim_white_space(text) == want;
}
// The same for a cell's text. A long text with plain ends is its own trimmed
// text and longer than a short want: that is told from the bytes the Text
// keeps in itself, without a read of its allocation, which a scan would wait
// for.
inline bool equal_once_trimmed(const Text& text, std::string_view want) {
  if (text.is_long() && want.size() <= Text::kInline &&
      has_plain_ends(text.front(), text.back())) {
    return false;
  }
  return equal_once_trimmed(text.view(), want);
}

// Text equality of the trimmed value text with a trimmed search text.
class EqualScan {
 public:
  explicit EqualScan(std::string_view value)
      : want_(trim_white_space(value)), skip_(kinds_never_equal(want_)) {}

  class Piece {
   public:
    explicit Piece(const EqualScan& scan)
        : scan_(scan), buf_(scratch_text()) {}
    bool operator()(const Shared<Cell>& cell) {
      const std::string_view want = scan_.want_;
      {
        ReadLock<Cell> c(cell);
        const CellValue& v = c->value;
        if (const auto* s = std::get_if<Text>(&v)) {
          return equal_once_trimmed(*s, want);
        }
        if (scan_.skip_ & kind_bit(value_kind(v))) return false;
        buf_.clear();
        append_value_text(v, buf_);
      }
      return buf_ == want;
    }

   private:
    const EqualScan& scan_;
    std::string& buf_;
  };
  Piece piece() const { return Piece(*this); }

 private:
  std::string_view want_;
  unsigned skip_;
};

// Text equality over the column (column_scan.h): the texts whose key is
// the trimmed value's (text_column.h), then their bytes.
class ColumnEqual {
 public:
  explicit ColumnEqual(std::string_view value)
      : want_(trim_white_space(value)), key_(text_key(want_)) {}

  class Piece {
   public:
    explicit Piece(const ColumnEqual& scan)
        : want_(scan.want_), key_(scan.key_) {}

    template <typename OnHit>
    bool operator()(const TextColumn::Chunk& chunk, std::size_t a,
                    std::size_t b, OnHit&& on_hit) const {
      const std::uint16_t* keys = chunk.keys;
      auto test = [&](std::size_t i) {
        return keys[i] == key_ && equal_once_trimmed(chunk.text(i), want_) &&
               on_hit(i);
      };
      // A block of keys is tested as a whole first, in a few vector
      // compares: most blocks hold no text of want's key.
      std::size_t i = a;
      for (; b - i >= kBlock; i += kBlock) {
        unsigned any = 0;
        for (std::size_t k = i; k < i + kBlock; ++k) any |= keys[k] == key_;
        if (any == 0) continue;
        for (std::size_t k = i; k < i + kBlock; ++k) {
          if (test(k)) return true;
        }
      }
      for (; i < b; ++i) {
        if (test(i)) return true;
      }
      return false;
    }

   private:
    static constexpr std::size_t kBlock = 32;

    std::string_view want_;
    std::uint16_t key_;
  };
  Piece piece() const { return Piece(*this); }

 private:
  std::string_view want_;
  std::uint16_t key_;
};

// The coordinate alone, no text (find_cell_by_coords).
class CoordsScan {
 public:
  explicit CoordsScan(Coordinate want) : want_(want) {}
  struct Piece {
    Coordinate want;
    bool operator()(const Shared<Cell>& cell) const {
      ReadLock<Cell> c(cell);
      return c->coordinate == want;
    }
  };
  Piece piece() const { return Piece{want_}; }

 private:
  Coordinate want_;
};

Error letter_error(std::string_view letter) {
  return Error{"Invalid cell reference: '" + std::string(letter) + "'", {}};
}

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
    return collect(ListSeq{cells}, PatternScan(re, limit));
  });
}

// The value texts of the cells of seq whose coordinate qualifies, in order.
template <typename Seq, typename Qualifies>
std::vector<std::string> values_where(const Seq& seq, Qualifies qualifies) {
  return pool::filter_ranges<std::string>(
      seq.size(),
      [&](std::size_t lo, std::size_t hi, std::vector<std::string>& out) {
        std::string& buf = scratch_text();
        internal::walk(seq, lo, hi, [&](std::size_t k) {
          ReadLock<Cell> c(seq.cell(k));
          if (!qualifies(c->coordinate)) return false;
          buf.clear();
          append_value_text(c->value, buf);
          out.emplace_back(buf);
          return false;
        });
      });
}

// Column col, row one of rows (or row `row`, column one of cols).
auto in_column_rows(std::uint16_t col, std::span<const std::uint32_t> rows) {
  return [col, rows](Coordinate c) {
    return c.column == col &&
           std::find(rows.begin(), rows.end(), c.row) != rows.end();
  };
}
auto in_row_cols(std::uint32_t row, std::span<const std::uint16_t> cols) {
  return [row, cols](Coordinate c) {
    return c.row == row &&
           std::find(cols.begin(), cols.end(), c.column) != cols.end();
  };
}

// The cells whose row (column, by Field) lies in [first, last]: the
// coordinate alone, no text.
template <auto Field, typename Key>
class KeyRangeScan {
 public:
  KeyRangeScan(Key first, Key last) : first_(first), last_(last) {}
  struct Piece {
    Key first, last;
    bool operator()(const Shared<Cell>& cell) const {
      Key key;
      {
        ReadLock<Cell> c(cell);
        key = c->coordinate.*Field;
      }
      return key >= first && key <= last;
    }
  };
  Piece piece() const { return Piece{first_, last_}; }

 private:
  Key first_, last_;
};

using RowRangeScan = KeyRangeScan<&Coordinate::row, std::uint32_t>;
using ColumnRangeScan = KeyRangeScan<&Coordinate::column, std::uint16_t>;

template <typename Limit>
Result<std::vector<CellRef>> sheet_pattern_search(const Sheet& sheet,
                                                  std::string_view regex,
                                                  Limit limit) {
  return with_pattern(regex, [&](const Regex& re) {
    return collect_owned(SlotSeq{sheet.cells.map}, PatternScan(re, limit));
  });
}

}  // namespace

Result<Regex> compile_cell_pattern(std::string_view regex) {
  std::string pattern;
  pattern.reserve(regex.size() + 4);
  pattern += "(?i)";
  pattern += regex;
  return Regex::compile(pattern);
}

std::vector<const CellRef*> cell_list(const std::vector<CellRef>& cells) {
  Hits out;
  out.reserve(cells.size());
  for (const CellRef& cell : cells) out.push_back(&cell);
  return out;
}

const CellRef* find_cell_by_str(std::string_view value, CellList cells) {
  return first(ListSeq{cells}, EqualScan(value));
}

std::vector<const CellRef*> find_cells_by_str(std::string_view value,
                                              CellList cells) {
  return collect(ListSeq{cells}, EqualScan(value));
}

Result<const CellRef*> find_cell_by_regex(std::string_view regex,
                                          CellList cells) {
  return with_pattern(regex, [&](const Regex& re) {
    return first(ListSeq{cells}, PatternScan(re, kAlways));
  });
}

Result<std::vector<const CellRef*>> find_cells_by_regex(std::string_view regex,
                                                        CellList cells) {
  return pattern_search(regex, cells, kAlways);
}

const CellRef* find_cell_by_coords(std::uint32_t row, std::uint16_t col,
                                   CellList cells) {
  // The coordinate is all it needs: no text is made.
  return first(ListSeq{cells}, CoordsScan(Coordinate{row, col}));
}

std::optional<std::string> find_value_by_coords(std::uint32_t row,
                                                std::uint16_t col,
                                                CellList cells) {
  const CellRef* found = find_cell_by_coords(row, col, cells);
  if (found == nullptr) return std::nullopt;
  ReadLock<Cell> cell(*found);
  return value_to_text(cell->value);
}

Result<const CellRef*> find_cell_by_letter(std::string_view letter,
                                           CellList cells) {
  std::optional<Coordinate> c = parse_cell_reference(letter);
  if (!c) return letter_error(letter);
  return find_cell_by_coords(c->row, c->column, cells);
}

std::vector<const CellRef*> find_cells_range_cols(std::uint16_t start_col,
                                                  std::uint16_t end_col,
                                                  CellList cells) {
  return collect(ListSeq{cells}, ColumnRangeScan(start_col, end_col));
}

std::vector<const CellRef*> find_cells_range_rows(std::uint32_t start_row,
                                                  std::uint32_t end_row,
                                                  CellList cells) {
  return collect(ListSeq{cells}, RowRangeScan(start_row, end_row));
}

std::vector<std::string> find_values_by_col_rows(
    std::uint16_t col, std::span<const std::uint32_t> rows, CellList cells) {
  return values_where(ListSeq{cells}, in_column_rows(col, rows));
}

std::vector<std::string> find_values_by_row_cols(
    std::uint32_t row, std::span<const std::uint16_t> cols, CellList cells) {
  return values_where(ListSeq{cells}, in_row_cols(row, cols));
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

// The sheet searches are the list searches over the slots of the sheet's
// cell map, in ranges on the pool: the results of the map-order list,
// without gathering it.

CellRef sheet_find_cell_by_str(const Sheet& sheet, std::string_view value) {
  return sheet_first(sheet, ColumnEqual(value), EqualScan(value));
}

std::vector<CellRef> sheet_find_cells_by_str(const Sheet& sheet,
                                             std::string_view value) {
  return pool::joined(sheet_find_cells_by_str_pieces(sheet, value));
}

CellPieces sheet_find_cells_by_str_pieces(const Sheet& sheet,
                                          std::string_view value) {
  return sheet_collect(sheet, ColumnEqual(value), EqualScan(value));
}

Result<CellRef> sheet_find_cell_by_regex(const Sheet& sheet,
                                         std::string_view regex) {
  return with_pattern(regex, [&](const Regex& re) {
    return sheet_first(sheet, ColumnPattern(re, regex),
                       PatternScan(re, kAlways));
  });
}

Result<std::vector<CellRef>> sheet_find_cells_by_regex(const Sheet& sheet,
                                                       std::string_view regex) {
  Result<CellPieces> found = sheet_find_cells_by_regex_pieces(sheet, regex);
  if (!found) return found.error();
  return pool::joined(std::move(*found));
}

Result<CellPieces> sheet_find_cells_by_regex_pieces(const Sheet& sheet,
                                                    std::string_view regex) {
  return with_pattern(regex, [&](const Regex& re) {
    return sheet_collect(sheet, ColumnPattern(re, regex),
                         PatternScan(re, kAlways));
  });
}

Result<CellRef> sheet_find_cell_by_letter(const Sheet& sheet,
                                          std::string_view letter) {
  std::optional<Coordinate> c = parse_cell_reference(letter);
  if (!c) return letter_error(letter);
  return first_owned(SlotSeq{sheet.cells.map}, CoordsScan(*c));
}

Result<std::vector<CellRef>> sheet_find_cells_for_cols_by_regex(
    const Sheet& sheet, std::string_view regex, std::uint32_t row_stop) {
  return sheet_pattern_search(
      sheet, regex, [row_stop](Coordinate c) { return c.row <= row_stop; });
}

Result<std::vector<CellRef>> sheet_find_cells_for_rows_by_regex(
    const Sheet& sheet, std::string_view regex, std::uint16_t col_stop) {
  return sheet_pattern_search(
      sheet, regex, [col_stop](Coordinate c) { return c.column <= col_stop; });
}

std::vector<CellRef> sheet_find_cells_range_cols(const Sheet& sheet,
                                                 std::uint16_t start_col,
                                                 std::uint16_t end_col) {
  return collect_owned(SlotSeq{sheet.cells.map}, ColumnRangeScan(start_col, end_col));
}

std::vector<CellRef> sheet_find_cells_range_rows(const Sheet& sheet,
                                                 std::uint32_t start_row,
                                                 std::uint32_t end_row) {
  return collect_owned(SlotSeq{sheet.cells.map}, RowRangeScan(start_row, end_row));
}

std::vector<std::string> sheet_find_values_by_col_rows(
    const Sheet& sheet, std::uint16_t col,
    std::span<const std::uint32_t> rows) {
  return values_where(SlotSeq{sheet.cells.map}, in_column_rows(col, rows));
}

std::vector<std::string> sheet_find_values_by_row_cols(
    const Sheet& sheet, std::uint32_t row,
    std::span<const std::uint16_t> cols) {
  return values_where(SlotSeq{sheet.cells.map}, in_row_cols(row, cols));
}

CellRef sheet_find_cell_by_coords(const Sheet& sheet, std::uint32_t row,
                                  std::uint16_t col) {
  const CellRef* found = sheet.cells.map.find_value(Coordinate{row, col});
  return found == nullptr ? CellRef() : *found;
}

}  // namespace workbook