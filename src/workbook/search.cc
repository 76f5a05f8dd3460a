#include "workbook/search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "workbook/cell_read.h"
#include "workbook/letters.h"
#include "workbook/pool.h"
#include "workbook/text_column.h"
#include "workbook/thread_slot.h"
#include "workbook/utils.h"

namespace workbook {
namespace {

using Hits = std::vector<const CellRef*>;

constexpr auto kAlways = [](Coordinate) { return true; };

// SECTION: the scan drivers
//
// A Scan describes one search's cell test; scan.piece() makes the test's
// per-thread state (match data, a text buffer) once per piece of the list,
// and piece(cell) tests one cell under its read lock. A Seq is what the scan
// walks: a caller's list of handles (ListSeq, cell_read.h), or a sheet's
// walk list, which reaches each cell without reading the map's handle first.
// Every loop asks for the cells a few positions ahead (cell_read.h says why
// that stands in the loop itself).

using internal::kAhead;
using internal::ListSeq;
using internal::scratch_text;

struct WalkSeq {
  std::span<const WalkEntry> entries;
  std::size_t size() const { return entries.size(); }
  const Shared<Cell>& cell(std::size_t k) const { return *entries[k].cell; }
  const CellRef* handle(std::size_t k) const { return entries[k].handle; }
  const void* slot_ahead(std::size_t) const { return nullptr; }
  const void* cell_ahead(std::size_t k) const {
    return k + kAhead < entries.size() ? entries[k + kAhead].cell : nullptr;
  }
};

template <typename Seq, typename Scan>
Hits collect(const Seq& seq, const Scan& scan) {
  return pool::filter_ranges<const CellRef*>(
      seq.size(), [&](std::size_t lo, std::size_t hi, Hits& out) {
        auto test = scan.piece();
        for (std::size_t k = lo; k < hi; ++k) {
          QUORVEL_PREFETCH_AHEAD(seq, k);
          if (test(seq.cell(k))) out.push_back(seq.handle(k));
        }
      });
}

// A new handle to a cell that a live handle (the map's) keeps alive, made
// from the cell alone: reading the map's handle would cost a cache miss.
CellRef new_handle(const Shared<Cell>& cell) {
  CellRef borrowed = CellRef::adopt(const_cast<Shared<Cell>*>(&cell));
  CellRef owned = borrowed;  // one more reference
  borrowed.release();        // gives the borrowed one back uncounted
  return owned;
}

// As collect, with a handle of its own to each hit, taken on the pool
// threads while the cell is at hand: taking them afterwards, one by one on
// the calling thread, costs a cache miss per hit there.
template <typename Seq, typename Scan>
std::vector<CellRef> collect_owned(const Seq& seq, const Scan& scan) {
  return pool::filter_ranges<CellRef>(
      seq.size(), [&](std::size_t lo, std::size_t hi,
                      std::vector<CellRef>& out) {
        auto test = scan.piece();
        for (std::size_t k = lo; k < hi; ++k) {
          QUORVEL_PREFETCH_AHEAD(seq, k);
          if (test(seq.cell(k))) out.push_back(new_handle(seq.cell(k)));
        }
      });
}

template <typename Seq, typename Scan>
const CellRef* first(const Seq& seq, const Scan& scan) {
  std::optional<std::size_t> hit = pool::find_first_ranges(
      seq.size(),
      [&](std::size_t lo, std::size_t hi,
          const std::atomic<std::size_t>& best) -> std::optional<std::size_t> {
        auto test = scan.piece();
        for (std::size_t k = lo; k < hi; ++k) {
          if (k >= best.load(std::memory_order_relaxed)) break;
          QUORVEL_PREFETCH_AHEAD(seq, k);
          if (test(seq.cell(k))) return k;
        }
        return std::nullopt;
      });
  return hit ? seq.handle(*hit) : nullptr;
}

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
  const bool letter = (u | 0x20) >= 'a' && (u | 0x20) <= 'z';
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

// trim_white_space, without decoding when both ends are plain ASCII: a text
// whose first and last bytes are ASCII other than white space has nothing to
// trim (a multi-byte character never ends in a byte below 0x80).
std::string_view trim_fast(std::string_view text) {
  auto plain = [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return b > 0x20 && b < 0x80;
  };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  return trim_white_space(text);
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
      const bool letter = (u | 0x20) >= 'a' && (u | 0x20) <= 'z';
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
          // Trimming only shortens: a shorter text cannot be equal.
          const std::string_view text = s->view();
          return text.size() >= want.size() && trim_fast(text) == want;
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
        for (std::size_t k = lo; k < hi; ++k) {
          QUORVEL_PREFETCH_AHEAD(seq, k);
          ReadLock<Cell> c(seq.cell(k));
          if (!qualifies(c->coordinate)) continue;
          buf.clear();
          append_value_text(c->value, buf);
          out.emplace_back(buf);
        }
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

// A handle of its own for a first hit, or an empty one.
CellRef own(const CellRef* hit) { return hit ? *hit : CellRef(); }

// The sheet's cells in map order, from the sheet's walk list.
WalkSeq walk_of(const Sheet& sheet) {
  return WalkSeq{sheet.walk.entries(sheet.cells.map)};
}

// SECTION: the scans over a sheet's text column (text_column.h)
//
// A column scan's piece(chunk, a, b, on_hit) tests texts a to b - 1 of a
// chunk in order and calls on_hit(i) for each that qualifies; it returns
// true as soon as on_hit does (a first search stops there).

using internal::TextColumn;

// A byte string that every match of a pattern holds, its ASCII letters
// matched in either case: a text without it is not given to the engine.
// Where none can be proved, `lower` is empty.
struct Needle {
  std::string lower;       // lower case
  std::size_t anchor = 0;  // the byte searched for first: the rarest
};

bool is_lower(unsigned c) { return c >= 'a' && c <= 'z'; }

// A pattern character that matches itself alone, or with its other ASCII
// case, under the caseless flag in UTF mode. Not k and s: the Kelvin sign
// and the long s match them too. Not the pattern's special characters.
bool plain_pattern_char(unsigned c) {
  if (c < 0x20 || c >= 0x7f) return false;
  const unsigned low = c | 0x20;
  if (low == 'k' || low == 's') return false;
  return std::strchr(".^$|()[]{}*+?\\", static_cast<int>(c)) == nullptr;
}

// A rough rarity in text: lower ranks are searched for first.
int rarity_rank(unsigned char c) {
  static constexpr std::string_view kByFrequency =
      "zqxjkvbpygfwmucldrhsnioate ";
  const std::size_t at = kByFrequency.find(static_cast<char>(c));
  if (at != std::string_view::npos) return static_cast<int>(at) + 4;
  if (is_digit(c)) return 14;
  return 0;  // punctuation
}

// The longest run of plain characters, at the top level of a pattern
// without alternatives, that no quantifier follows: every match holds it.
// The scan stops at the first group, class or escape (an option setting
// there may change what follows). It drops the character before a
// quantifier, and before a group or an escape: a comment or an empty \Q\E
// may stand between a character and its quantifier.
std::string required_run(std::string_view regex) {
  if (regex.find('|') != std::string_view::npos) return {};
  std::string best, run;
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (char ch : regex) {
    const auto c = static_cast<unsigned char>(ch);
    if (plain_pattern_char(c)) {
      run += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
      continue;
    }
    const bool quantifier = c == '*' || c == '+' || c == '?' || c == '{';
    const bool stop =
        c == '(' || c == '[' || c == '\\' || c == '{' || c >= 0x80;
    if ((quantifier || c == '(' || c == '\\') && !run.empty()) {
      run.pop_back();
    }
    end_run();
    if (stop) break;
  }
  end_run();
  return best;
}

Needle needle_of(std::string_view regex, const Regex& re) {
  Needle n;
  n.lower = required_run(regex);
  if (n.lower.empty()) {
    // The engine's first code unit (see PatternScan::may_match).
    const int first = re.required_units().first;
    if (first < 0) return n;
    auto u = static_cast<unsigned char>(first);
    if (u >= 'A' && u <= 'Z') u |= 0x20;
    n.lower.assign(1, static_cast<char>(u));
    return n;
  }
  for (std::size_t i = 1; i < n.lower.size(); ++i) {
    if (rarity_rank(static_cast<unsigned char>(n.lower[i])) <
        rarity_rank(static_cast<unsigned char>(n.lower[n.anchor]))) {
      n.anchor = i;
    }
  }
  return n;
}

// The next place at or after `from` of either of two bytes, below `end`;
// `from` only grows from call to call. Each byte is searched with memchr,
// which runs far ahead when the byte is rare.
class BytePairFinder {
 public:
  BytePairFinder(const char* end, char a, char b) : end_(end), a_(a), b_(b) {}
  const char* next(const char* from) {
    if (from >= end_) return nullptr;
    if (a_ == b_) {
      return static_cast<const char*>(std::memchr(from, a_, end_ - from));
    }
    if (na_ == nullptr || na_ < from) na_ = find(from, a_);
    if (nb_ == nullptr || nb_ < from) nb_ = find(from, b_);
    const char* p = na_ < nb_ ? na_ : nb_;
    return p == end_ ? nullptr : p;
  }

 private:
  const char* find(const char* from, char c) const {
    const void* p = std::memchr(from, c, end_ - from);
    return p ? static_cast<const char*>(p) : end_;
  }
  const char* end_;
  char a_, b_;
  const char* na_ = nullptr;
  const char* nb_ = nullptr;
};

bool same_caseless(const char* at, std::string_view lower) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto b = static_cast<unsigned char>(at[i]);
    const auto l = static_cast<unsigned char>(lower[i]);
    if (is_lower(l) ? (b | 0x20) != l : b != l) return false;
  }
  return true;
}

// Pattern matching over the column: the engine runs on the texts that hold
// the needle only, found by a search over the chunk's bytes.
class ColumnPattern {
 public:
  ColumnPattern(const Regex& re, std::string_view regex)
      : re_(re), needle_(needle_of(regex, re)) {}

  class Piece {
   public:
    explicit Piece(const ColumnPattern& scan)
        : needle_(scan.needle_), search_(scan.re_.searcher()) {}

    template <typename OnHit>
    bool operator()(const TextColumn::Chunk& chunk, std::size_t a,
                    std::size_t b, OnHit&& on_hit) {
      if (a >= b) return false;
      const std::string_view lower = needle_.lower;
      if (lower.empty()) {
        for (std::size_t i = a; i < b; ++i) {
          if (search_(chunk.text(i)) && on_hit(i)) return true;
        }
        return false;
      }
      const char* base = chunk.bytes;
      const std::uint32_t* ends = chunk.ends;
      const std::size_t m = lower.size();
      const std::size_t j = needle_.anchor;
      const std::size_t end = ends[b - 1];
      std::size_t pos = chunk.begin(a);
      if (end - pos < m) return false;
      const char lo = lower[j];
      const char up = is_lower(static_cast<unsigned char>(lo))
                          ? static_cast<char>(lo & ~0x20)
                          : lo;
      // Anchor bytes past this one leave no room for the needle.
      BytePairFinder find(base + end - (m - 1 - j), lo, up);
      std::size_t i = a;
      while (end - pos >= m) {
        const char* p = find.next(base + pos + j);
        if (p == nullptr) return false;
        const auto s = static_cast<std::size_t>(p - base) - j;
        // The text holding byte s: the first whose end lies past it.
        i = static_cast<std::size_t>(
            std::upper_bound(ends + i, ends + b, static_cast<std::uint32_t>(s)) -
            ends);
        const std::size_t e = ends[i];
        if (s + m <= e && same_caseless(base + s, lower)) {
          if (search_(chunk.text(i)) && on_hit(i)) return true;
          if (++i == b) return false;
          pos = e;
        } else {
          pos = s + 1;
        }
      }
      return false;
    }

   private:
    const Needle& needle_;
    Regex::Searcher search_;
  };
  Piece piece() const { return Piece(*this); }

 private:
  const Regex& re_;
  Needle needle_;
};

// Text equality over the column: a length check, then the bytes.
class ColumnEqual {
 public:
  explicit ColumnEqual(std::string_view value)
      : want_(trim_white_space(value)) {}

  struct Piece {
    std::string_view want;
    template <typename OnHit>
    bool operator()(const TextColumn::Chunk& chunk, std::size_t a,
                    std::size_t b, OnHit&& on_hit) const {
      const char* base = chunk.bytes;
      const std::uint32_t* ends = chunk.ends;
      std::size_t from = chunk.begin(a);
      for (std::size_t i = a; i < b; ++i) {
        const std::size_t to = ends[i];
        // Trimming only shortens: a shorter text cannot be equal, and one
        // of the same length is equal only as it is.
        if (to - from >= want.size()) {
          const std::string_view text(base + from, to - from);
          const bool equal = text.size() == want.size()
                                 ? text == want
                                 : trim_fast(text) == want;
          if (equal && on_hit(i)) return true;
        }
        from = to;
      }
      return false;
    }
  };
  Piece piece() const { return Piece{want_}; }

 private:
  std::string_view want_;
};

// The walk list and the cached column when it is current (else nullptr; a
// stale one is dropped, so that its memory goes).
struct SheetColumn {
  CellWalk::View walk;
  std::shared_ptr<const TextColumn> column;
};

SheetColumn current_column(const Sheet& sheet) {
  SheetColumn out{sheet.walk.view(sheet.cells.map), sheet.walk.column()};
  if (out.column && !out.column->current(out.walk.serial)) {
    sheet.walk.drop_column(out.column.get());
    out.column.reset();
  }
  return out;
}

// Runs piece over the column's cells [lo, hi), chunk by chunk, calling
// on_hit(k) with walk positions; true when on_hit stopped it.
template <typename Piece, typename OnHit>
bool scan_column(const TextColumn& column, Piece& piece, std::size_t lo,
                 std::size_t hi, OnHit&& on_hit) {
  constexpr std::size_t kChunk = TextColumn::kChunk;
  while (lo < hi) {
    const std::size_t c = lo / kChunk;
    const std::size_t base = c * kChunk;
    const std::size_t stop = std::min(hi, base + kChunk);
    if (piece(column.chunk(c), lo - base, stop - base,
              [&](std::size_t i) { return on_hit(base + i); })) {
      return true;
    }
    lo = stop;
  }
  return false;
}

// Whether a search without a current column should build one: building
// costs about two searches over the cells, so it pays only on a sheet that
// is searched again unchanged. The first search after a change reads the
// cells, as it did before there were columns; the next one, if nothing
// changed, builds the column that the later ones read.
bool worth_building(const Sheet& sheet, const SheetColumn& sc) {
  return sheet.walk.note_search(
      sc.walk.serial, internal::cell_writes.load(std::memory_order_acquire));
}

// Every cell of the sheet that qualifies, in map order, read from the
// column. A search that builds the column scans each chunk right after it
// is built (while its texts are in cache), and caches the column when no
// cell was written meanwhile. `locked` is the same test on the cells
// themselves.
template <typename ColumnScan, typename LockedScan>
std::vector<CellRef> sheet_collect(const Sheet& sheet, const ColumnScan& scan,
                                   const LockedScan& locked) {
  SheetColumn sc = current_column(sheet);
  const std::span<const WalkEntry> entries = sc.walk.entries;
  if (!sc.column && !worth_building(sheet, sc)) {
    return collect_owned(WalkSeq{entries}, locked);
  }
  // The hits of a piece are noted first and their handles taken after, with
  // the cells asked for ahead: each handle writes its scattered cell.
  auto keep = [](std::vector<std::size_t>& at) {
    return [&at](std::size_t k) {
      at.push_back(k);
      return false;
    };
  };
  auto take = [&](std::vector<std::size_t>& at, std::vector<CellRef>& out) {
    out.reserve(out.size() + at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (i + kAhead < at.size()) {
        __builtin_prefetch(entries[at[i + kAhead]].cell, 1);
      }
      out.push_back(new_handle(*entries[at[i]].cell));
    }
    at.clear();
  };
  if (sc.column) {
    return pool::filter_ranges<CellRef>(
        entries.size(),
        [&](std::size_t lo, std::size_t hi, std::vector<CellRef>& out) {
          auto piece = scan.piece();
          std::vector<std::size_t> at;
          scan_column(*sc.column, piece, lo, hi, keep(at));
          take(at, out);
        });
  }
  auto fresh = std::make_shared<TextColumn>(entries.size(), sc.walk.serial);
  std::atomic<bool> too_big{false};
  std::vector<CellRef> hits = pool::filter_ranges<CellRef>(
      fresh->chunk_count(),
      [&](std::size_t lo, std::size_t hi, std::vector<CellRef>& out) {
        auto piece = scan.piece();
        std::vector<std::size_t> at;
        for (std::size_t c = lo; c < hi; ++c) {
          if (!fresh->build_chunk(c, entries)) {
            too_big.store(true, std::memory_order_relaxed);
            return;
          }
          const std::size_t base = c * TextColumn::kChunk;
          scan_column(*fresh, piece, base, base + fresh->chunk(c).cells,
                      keep(at));
          take(at, out);
        }
      });
  if (too_big.load()) return collect_owned(WalkSeq{entries}, locked);
  if (fresh->current(sc.walk.serial)) sheet.walk.set_column(std::move(fresh));
  return hits;
}

// The first cell of the sheet that qualifies, read from a current column
// (built first when worth_building); without one, from the cells
// themselves, stopping early.
template <typename ColumnScan, typename LockedScan>
CellRef sheet_first(const Sheet& sheet, const ColumnScan& scan,
                    const LockedScan& locked) {
  SheetColumn sc = current_column(sheet);
  const std::span<const WalkEntry> entries = sc.walk.entries;
  if (!sc.column && worth_building(sheet, sc)) {
    auto fresh = std::make_shared<TextColumn>(entries.size(), sc.walk.serial);
    std::atomic<bool> too_big{false};
    pool::filter_ranges<char>(
        fresh->chunk_count(),
        [&](std::size_t lo, std::size_t hi, std::vector<char>&) {
          for (std::size_t c = lo; c < hi; ++c) {
            if (!fresh->build_chunk(c, entries)) {
              too_big.store(true, std::memory_order_relaxed);
              return;
            }
          }
        });
    if (!too_big.load()) {
      if (fresh->current(sc.walk.serial)) sheet.walk.set_column(fresh);
      sc.column = std::move(fresh);
    }
  }
  if (!sc.column) return own(first(WalkSeq{entries}, locked));
  const TextColumn& column = *sc.column;
  std::optional<std::size_t> hit = pool::find_first_ranges(
      entries.size(),
      [&](std::size_t lo, std::size_t hi,
          const std::atomic<std::size_t>& best) -> std::optional<std::size_t> {
        auto piece = scan.piece();
        std::optional<std::size_t> found;
        constexpr std::size_t kChunk = TextColumn::kChunk;
        while (lo < hi && lo < best.load(std::memory_order_relaxed)) {
          const std::size_t stop = std::min(hi, (lo / kChunk + 1) * kChunk);
          if (scan_column(column, piece, lo, stop, [&](std::size_t k) {
                found = k;
                return true;
              })) {
            return found;
          }
          lo = stop;
        }
        return std::nullopt;
      });
  return hit ? new_handle(*entries[*hit].cell) : CellRef();
}

template <typename Limit>
Result<std::vector<CellRef>> sheet_pattern_search(const Sheet& sheet,
                                                  std::string_view regex,
                                                  Limit limit) {
  return with_pattern(regex, [&](const Regex& re) {
    return collect_owned(walk_of(sheet), PatternScan(re, limit));
  });
}

}  // namespace

namespace internal {

std::string& scratch_text() {
  static auto& slot = *new ThreadSlot<std::string>;
  std::string& buf = slot.get();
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

// The sheet searches are the list searches over the sheet's walk list, which
// holds the map-order handles: the same results, without a serial walk of
// the map on every call.

CellRef sheet_find_cell_by_str(const Sheet& sheet, std::string_view value) {
  return sheet_first(sheet, ColumnEqual(value), EqualScan(value));
}

std::vector<CellRef> sheet_find_cells_by_str(const Sheet& sheet,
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
  return with_pattern(regex, [&](const Regex& re) {
    return sheet_collect(sheet, ColumnPattern(re, regex),
                         PatternScan(re, kAlways));
  });
}

Result<CellRef> sheet_find_cell_by_letter(const Sheet& sheet,
                                          std::string_view letter) {
  std::optional<Coordinate> c = parse_cell_reference(letter);
  if (!c) return letter_error(letter);
  return own(first(walk_of(sheet), CoordsScan(*c)));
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
  return collect_owned(walk_of(sheet), ColumnRangeScan(start_col, end_col));
}

std::vector<CellRef> sheet_find_cells_range_rows(const Sheet& sheet,
                                                 std::uint32_t start_row,
                                                 std::uint32_t end_row) {
  return collect_owned(walk_of(sheet), RowRangeScan(start_row, end_row));
}

std::vector<std::string> sheet_find_values_by_col_rows(
    const Sheet& sheet, std::uint16_t col,
    std::span<const std::uint32_t> rows) {
  return values_where(walk_of(sheet), in_column_rows(col, rows));
}

std::vector<std::string> sheet_find_values_by_row_cols(
    const Sheet& sheet, std::uint32_t row,
    std::span<const std::uint16_t> cols) {
  return values_where(walk_of(sheet), in_row_cols(row, cols));
}

CellRef sheet_find_cell_by_coords(const Sheet& sheet, std::uint32_t row,
                                  std::uint16_t col) {
  auto it = sheet.cells.map.find(Coordinate{row, col});
  return it == sheet.cells.map.end() ? CellRef() : it->second;
}

}  // namespace workbook
