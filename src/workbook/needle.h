// Internal to the pattern searches over a sheet's text column (search.cc):
// the literal prefilter. A caseless pattern's matches all hold some byte
// string (the needle); a search over a chunk's packed bytes finds the texts
// that hold it, and only those go to the engine, which most texts of a
// selective pattern then never reach.
//
//   needle_of("total\\d+", re).lower  -> "tota"  (the "l" before an escape
//                                          is dropped: see required_run)
//   needle_of("North", re)             -> "north", whole: a text holding it
//                                         matches, without the engine
//   ColumnPattern(re, regex)           -> the column test that
//                                         sheet_collect (column_scan.h) runs
#ifndef QUORVEL_WORKBOOK_NEEDLE_H_
#define QUORVEL_WORKBOOK_NEEDLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "workbook/regex.h"
#include "workbook/text_column.h"

namespace workbook::internal {

// A byte string that every match of a pattern holds, its ASCII letters
// matched in either case: a text without it is not given to the engine.
// Where none can be proved, `lower` is empty.
//
// Where the pattern is its needle (`whole`: plain characters only, see
// needle_of), a text matches if and only if it holds the needle, and the
// engine need not run.
struct Needle {
  std::string lower;       // lower case
  std::size_t anchor = 0;  // the byte searched for first: the rarest
  bool whole = false;
};

// The needle of a pattern as the user wrote it (regex) and as compiled
// (re): the longest run of plain characters every match holds, else the
// engine's first code unit, else none.
Needle needle_of(std::string_view regex, const Regex& re);

inline bool is_lower(unsigned c) { return c >= 'a' && c <= 'z'; }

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

inline bool same_caseless(const char* at, std::string_view lower) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto b = static_cast<unsigned char>(at[i]);
    const auto l = static_cast<unsigned char>(lower[i]);
    if (is_lower(l) ? (b | 0x20) != l : b != l) return false;
  }
  return true;
}

// The text holding byte s of a chunk: the first of texts [i, b) whose end
// lies past s. Candidates mostly lie in text i or a few after it, so the
// search gallops forward from i before it halves: a few well-predicted
// steps where a binary search over the rest of the chunk took a dozen.
// REQUIRES: ends[i - 1] <= s < ends[b - 1] (for i > 0).
inline std::size_t text_holding(const std::uint32_t* ends, std::size_t i,
                                std::size_t b, std::uint32_t s) {
  if (ends[i] > s) return i;
  std::size_t lo = i;  // ends[lo] <= s
  std::size_t step = 1;
  while (lo + step < b && ends[lo + step] <= s) {
    lo += step;
    step *= 2;
  }
  const std::size_t hi = std::min(lo + step, b);
  return static_cast<std::size_t>(
      std::upper_bound(ends + lo + 1, ends + hi, s) - ends);
}

// Pattern matching over the column: the engine runs on the texts that hold
// the needle only, found by a search over the chunk's bytes; none runs for a
// pattern that is its needle.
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
        // The compare first: most anchor bytes are not the needle's, and
        // the needle fits before `end` whatever text it starts in.
        if (!same_caseless(base + s, lower)) {
          pos = s + 1;
          continue;
        }
        i = text_holding(ends, i, b, static_cast<std::uint32_t>(s));
        const std::size_t e = ends[i];
        if (s + m > e) {  // across two texts
          pos = s + 1;
          continue;
        }
        if ((needle_.whole || search_(chunk.text(i))) && on_hit(i)) {
          return true;
        }
        if (++i == b) return false;
        pos = e;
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

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_NEEDLE_H_
