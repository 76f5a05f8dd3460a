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
#ifndef QUORVEL_WORKBOOK_SEARCH_NEEDLE_H_
#define QUORVEL_WORKBOOK_SEARCH_NEEDLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "workbook/regex.h"
#include "workbook/search/text_column.h"

// 16-byte vector compares where the target has them; the search reads the
// bytes of each vector as one little-endian block.
#if (defined(__SSE2__) || defined(__ARM_NEON)) && \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QUORVEL_NEEDLE_VECTORS 1
#endif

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
  std::size_t second = 0;  // the rarest at another place (anchor if none)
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

// The candidate starts of a needle in bytes [0, end) of a chunk, from
// which the caller keeps those the needle's compare accepts; `from` only
// grows from call to call. Two searches: next_scalar finds the anchor byte
// with memchr; next_vector, where the target has 16-byte vectors (SSE2,
// NEON), tests two bytes of the needle (at `anchor` and `second`),
// caseless, at 16 starts at once, so that a frequent anchor byte costs no
// call of its own and few candidates are not the needle. run() hands a scan
// the one that suits the needle.
class NeedleFinder {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  NeedleFinder(const char* base, std::size_t end, const Needle& n)
      : base_(base),
        end_(end),
        size_(n.lower.size()),
        j1_(n.anchor),
        j2_(n.second),
        c1_(static_cast<unsigned char>(n.lower[n.anchor])),
        c2_(static_cast<unsigned char>(n.lower[n.second])),
        f1_(is_lower(c1_) ? 0x20 : 0),
        f2_(is_lower(c2_) ? 0x20 : 0),
        bytes_(base + end - (n.lower.size() - 1 - n.anchor),
               static_cast<char>(c1_), static_cast<char>(c1_ & ~f1_)) {}
  // REQUIRES: end >= the needle's size, which is not empty.

  // The anchor searched with memchr: what builds without vectors use, and
  // what a needle of one byte uses everywhere (memchr outruns the blocks on
  // a single byte).
  std::size_t next_scalar(std::size_t from) {
    if (from > last()) return npos;
    const char* p = bytes_.next(base_ + from + j1_);
    return p == nullptr ? npos : static_cast<std::size_t>(p - base_) - j1_;
  }

#if defined(QUORVEL_NEEDLE_VECTORS)
  // Both bytes tested over blocks of 16 starts.
  std::size_t next_vector(std::size_t from) {
    return j1_ == j2_ ? scan_blocks<false>(from) : scan_blocks<true>(from);
  }
#endif

  // Returns scan(next), where next(from) is the search that suits the
  // needle: next_vector where the target has it and the needle has two
  // places to test, else next_scalar. Chosen once per call, so that the
  // scan's loop is built for one search and asks nothing per candidate.
  template <typename Scan>
  bool run(Scan&& scan) {
#if defined(QUORVEL_NEEDLE_VECTORS)
    if (j1_ != j2_) {
      return scan([this](std::size_t from) { return next_vector(from); });
    }
#endif
    return scan([this](std::size_t from) { return next_scalar(from); });
  }

 private:
#if defined(QUORVEL_NEEDLE_VECTORS)
  static constexpr std::size_t kBlock = 16;
  typedef unsigned char Bytes __attribute__((vector_size(16)));
  // A compare's result: each byte all ones where it holds, else zero.
  typedef signed char Mask __attribute__((vector_size(16)));

  // Blocks of 16 starts, two at a time while they fit: a block tests starts
  // [s, s + 16) and reads bytes up to s + far + 15, which must lie below
  // end_. The starts past the last whole block are tested a byte at a time:
  // nothing is read past the chunk's texts (the bytes after them may be
  // another allocation's, or no mapping at all).
  template <bool kPair>
  std::size_t scan_blocks(std::size_t s) const {
    const std::size_t far = j1_ > j2_ ? j1_ : j2_;
    const Bytes v1 = splat(c1_), v2 = splat(c2_);
    const Bytes g1 = splat(f1_), g2 = splat(f2_);
    auto test = [&](std::size_t at) {
      Bytes x;
      std::memcpy(&x, base_ + at + j1_, kBlock);
      Mask eq = (x | g1) == v1;
      if constexpr (kPair) {
        Bytes y;
        std::memcpy(&y, base_ + at + j2_, kBlock);
        eq &= (y | g2) == v2;
      }
      return eq;
    };
    for (; s + far + 2 * kBlock <= end_; s += 2 * kBlock) {
      const Mask a = test(s), b = test(s + kBlock);
      if (!any(a | b)) continue;
      std::size_t k = first_set(a);
      if (k == kBlock) k += first_set(b);
      return s + k <= last() ? s + k : npos;
    }
    for (; s + far + kBlock <= end_; s += kBlock) {
      const std::size_t k = first_set(test(s));
      if (k < kBlock) return s + k <= last() ? s + k : npos;
    }
    for (; s <= last(); ++s) {
      if (pair_at(s)) return s;
    }
    return npos;
  }

  static Bytes splat(unsigned char c) { return Bytes{} + c; }
  static bool any(Mask eq) {
#if defined(__SSE2__)
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(eq)) != 0;
#else
    std::uint64_t half[2];
    std::memcpy(half, &eq, sizeof half);
    return (half[0] | half[1]) != 0;
#endif
  }
  // The first byte of a compare result that is set, or kBlock if none.
  static std::size_t first_set(Mask eq) {
#if defined(__SSE2__)
    const auto m = static_cast<unsigned>(
        _mm_movemask_epi8(reinterpret_cast<__m128i>(eq)));
    return m == 0 ? kBlock : static_cast<std::size_t>(__builtin_ctz(m));
#else
    std::uint64_t half[2];
    std::memcpy(half, &eq, sizeof half);
    for (std::size_t h = 0; h < 2; ++h) {
      if (half[h] != 0) {
        return 8 * h + static_cast<std::size_t>(__builtin_ctzll(half[h])) / 8;
      }
    }
    return kBlock;
#endif
  }
#endif
  // The last start at which the needle fits.
  std::size_t last() const { return end_ - size_; }
  bool pair_at(std::size_t s) const {
    return (static_cast<unsigned char>(base_[s + j1_]) | f1_) == c1_ &&
           (static_cast<unsigned char>(base_[s + j2_]) | f2_) == c2_;
  }

  const char* base_;
  std::size_t end_;
  std::size_t size_;  // the needle's
  std::size_t j1_, j2_;
  unsigned char c1_, c2_, f1_, f2_;
  BytePairFinder bytes_;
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
      const std::size_t end = chunk.ends[b - 1];
      if (end - chunk.begin(a) < lower.size()) return false;
      NeedleFinder find(chunk.bytes, end, needle_);
      return find.run(
          [&](auto next) { return scan(chunk, a, b, on_hit, next); });
    }

   private:
    // The texts of [a, b) that hold the needle, by the candidates of next.
    template <typename OnHit, typename Next>
    bool scan(const TextColumn::Chunk& chunk, std::size_t a, std::size_t b,
              OnHit& on_hit, Next next) {
      const std::string_view lower = needle_.lower;
      const char* base = chunk.bytes;
      const std::uint32_t* ends = chunk.ends;
      const std::size_t m = lower.size();
      const std::size_t end = ends[b - 1];
      std::size_t pos = chunk.begin(a);
      std::size_t i = a;
      while (end - pos >= m) {
        const std::size_t s = next(pos);
        if (s == NeedleFinder::npos) return false;
        // The compare first: most candidates are not the needle, and the
        // needle fits before `end` whatever text it starts in.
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

    const Needle& needle_;
    Regex::Searcher search_;
  };
  Piece piece() const { return Piece(*this); }

 private:
  const Regex& re_;
  Needle needle_;
};

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_SEARCH_NEEDLE_H_
