// The literal prefilter of the column searches, and the patterns that are
// their needle, which it matches without the engine: the engine is asked
// what a caseless literal matches, and the scan is held to the engine text
// by text.
#include "workbook/search/needle.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "workbook/search/search.h"

namespace workbook {
namespace {

using internal::ColumnPattern;
using internal::Needle;
using internal::needle_of;
using internal::NeedleFinder;
using internal::TextColumn;

Regex compiled(std::string_view pattern) {
  Result<Regex> re = compile_cell_pattern(pattern);
  if (!re.ok()) throw std::runtime_error(re.error().message);
  return std::move(*re);
}

bool whole(std::string_view pattern) {
  Result<Regex> re = compile_cell_pattern(pattern);
  return re.ok() && needle_of(pattern, *re).whole;
}

std::string utf8(std::uint32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  if (cp < 0x800) {
    return {static_cast<char>(0xc0 | cp >> 6),
            static_cast<char>(0x80 | (cp & 0x3f))};
  }
  if (cp < 0x10000) {
    return {static_cast<char>(0xe0 | cp >> 12),
            static_cast<char>(0x80 | (cp >> 6 & 0x3f)),
            static_cast<char>(0x80 | (cp & 0x3f))};
  }
  return {static_cast<char>(0xf0 | cp >> 18),
          static_cast<char>(0x80 | (cp >> 12 & 0x3f)),
          static_cast<char>(0x80 | (cp >> 6 & 0x3f)),
          static_cast<char>(0x80 | (cp & 0x3f))};
}

bool ascii_letter(unsigned c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The ASCII characters a pattern that is its needle may hold.
std::string whole_chars() {
  std::string out;
  for (unsigned c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    if (whole(one)) out += one;
  }
  return out;
}

TEST(WholeNeedle, PlainCharactersOnly) {
  struct Case {
    const char* pattern;
    bool whole;
  };
  const Case cases[] = {
      {"north", true},    {"NoRtH", true},     {"no rth", true},
      {"#1-2,3;@x", true}, {"a'b\"c<d>=e!f", true},
      {"", false},        {"k", false},        {"ask", false},
      {"S", false},       {"n.rth", false},    {"a{2}", false},
      {"a}", false},      {"a]", false},       {"(?x)a b", false},
      {"north\\E", false}, {"no\trth", false}, {"\u00e9", false},
      {"nor|th", false},  {"north$", false},   {"^north", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const internal::Needle n = needle_of(c.pattern, compiled(c.pattern));
    EXPECT_EQ(n.whole, c.whole);
    if (n.whole) {
      std::string lower = c.pattern;
      for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch | 0x20);
      }
      EXPECT_EQ(n.lower, lower);
    }
  }
}

// What the shortcut rests on, asked of the engine itself: a caseless
// literal of these characters matches one character, and only itself or
// its other ASCII case, never a character from 128 up (as the Kelvin sign
// matches k), nor one character for two (as U+FB00 might for ff).
TEST(WholeNeedle, EngineMatchesOnlyTheAsciiCasePartner) {
  const std::string chars = whole_chars();
  ASSERT_GT(chars.size(), 60u);
  for (unsigned char c : chars) {
    if (ascii_letter(c)) {
      EXPECT_NE(chars.find(static_cast<char>(c ^ 0x20)), std::string::npos)
          << c;
    }
  }
  // Each literal alone, over ASCII.
  for (unsigned char c : chars) {
    const Regex one = compiled(std::string(1, static_cast<char>(c)));
    for (unsigned d = 0; d < 0x80; ++d) {
      const bool same = d == c || (ascii_letter(c) && d == (c ^ 0x20u));
      EXPECT_EQ(one.search(utf8(d)), same) << c << " " << d;
    }
  }
  // All of them as alternatives, over every code point from 128 up, one
  // literal and two.
  std::string any;
  for (char c : chars) {
    if (!any.empty()) any += '|';
    any += c;
  }
  const Regex one = compiled(any);
  const Regex two = compiled("^(?:" + any + ")(?:" + any + ")$");
  std::vector<std::uint32_t> matched;
  for (std::uint32_t cp = 0x80; cp <= 0x10ffff; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const std::string s = utf8(cp);
    if (one.search(s) || two.search(s)) matched.push_back(cp);
  }
  EXPECT_EQ(matched, std::vector<std::uint32_t>{});
}

// Runs a pattern's column test over texts [a, b) of one chunk packed from
// `texts`: every hit, or the first one only.
std::vector<std::size_t> column_hits(const ColumnPattern& scan,
                                     const TextColumn::Chunk& chunk,
                                     std::size_t a, std::size_t b,
                                     bool first) {
  std::vector<std::size_t> hits;
  ColumnPattern::Piece piece = scan.piece();
  piece(chunk, a, b, [&](std::size_t i) {
    hits.push_back(i);
    return first;
  });
  return hits;
}

struct Packed {
  std::string bytes;
  std::vector<std::uint32_t> ends;
  TextColumn::Chunk chunk;
  explicit Packed(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
      bytes += t;
      ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    chunk.cells = texts.size();
    chunk.ends = ends.data();
    chunk.bytes = bytes.data();
  }
};

// The scan against the engine over each range of a table of texts: the
// needle split over two texts or cut by a range's edge, the characters
// other code points fold to, texts shorter than the pattern.
TEST(WholeNeedle, ScanAgreesWithTheEngine) {
  const std::vector<std::string> texts = {
      "north",  "NORTH",   "nOrTh x",  "nor",    "th",     "",
      "orth",   "\u212aelvin north", "kelvin", "\u017fouth", "NOR",
      "TH north", "\u00e9north\u00e9", "n\u00f6rth", "nor\u00adth",
      "no rth", "no  rth", "#tag-1", "#TAG-1x", "a-b",   "A-B",
      "\u0130\u0131 i I",  "\ufb00", "ff",  "\uff4e\uff4f\uff52\uff54\uff48",
      "1e5",    "2020-01-02 00:00:00", "-1",  "northnorthnorth",
      "northnorth", "x",   "X",      "n",     "orthn",   "north"};
  const char* patterns[] = {
      "north", "NORTH", "nOr", "th", "orthn", "h", "n", "x", "#tag-1",
      "#TAG-1X", "a-b", "no rth", "  ", " ", "i", "I", "ff", "e5",
      "-01-", "00:00", "-1", "northnorthnorth", "northnorthnorthn", "0",
      // Not their needle: the engine runs, and must agree as well.
      "k", "\u212a", "ss", "nor?th", "north$", "n.rth", ""};
  Packed packed(texts);
  for (const char* p : patterns) {
    SCOPED_TRACE(p);
    const Regex re = compiled(p);
    const ColumnPattern scan(re, p);
    for (std::size_t a = 0; a <= texts.size(); ++a) {
      for (std::size_t b = a; b <= texts.size(); ++b) {
        std::vector<std::size_t> want;
        for (std::size_t i = a; i < b; ++i) {
          if (re.search(texts[i])) want.push_back(i);
        }
        ASSERT_EQ(column_hits(scan, packed.chunk, a, b, false), want)
            << a << " " << b;
        want.resize(std::min<std::size_t>(want.size(), 1));
        ASSERT_EQ(column_hits(scan, packed.chunk, a, b, true), want)
            << a << " " << b;
      }
    }
  }
}

// The same over many random texts and patterns built from pieces that meet
// and part at text edges.
TEST(WholeNeedle, RandomLiteralsAgreeWithTheEngine) {
  const char* const pieces[] = {
      "n", "N", "o", "r", "t", "h", "no", "RT", "th", " ", "-", "#", "1",
      "0", "\u212a", "\u017f", "\u00e9", "\u0131", "\ufb00", "f", "F", "x"};
  std::mt19937_64 rng(11);
  auto draw = [&](std::size_t most) {
    std::string s;
    for (std::size_t n = rng() % (most + 1); n > 0; --n) {
      s += pieces[rng() % std::size(pieces)];
    }
    return s;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back(draw(6));
  Packed packed(texts);
  int literals = 0;
  for (int k = 0; k < 300; ++k) {
    const std::string p = draw(4);
    const Regex re = compiled(p);
    const ColumnPattern scan(re, p);
    if (!needle_of(p, re).whole) continue;
    ++literals;
    SCOPED_TRACE(p);
    std::vector<std::size_t> want;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (re.search(texts[i])) want.push_back(i);
    }
    ASSERT_EQ(column_hits(scan, packed.chunk, 0, texts.size(), false), want);
    const std::size_t a = rng() % texts.size();
    std::vector<std::size_t> first;
    for (std::size_t i = a; i < texts.size() && first.empty(); ++i) {
      if (re.search(texts[i])) first.push_back(i);
    }
    ASSERT_EQ(column_hits(scan, packed.chunk, a, texts.size(), true), first);
  }
  EXPECT_GT(literals, 50);
}


// Bytes that end where a page ends, an unreadable page after them: a search
// that reads past its end faults.
class GuardedBytes {
 public:
  GuardedBytes() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<char*>(p);
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBytes() { munmap(base_, 2 * page_); }
  // Copies s to end at the guard page; returns where it starts.
  const char* put(std::string_view s) {
    char* at = base_ + page_ - s.size();
    std::copy(s.begin(), s.end(), at);
    return at;
  }

 private:
  std::size_t page_;
  char* base_;
};

// The starts of the needle that a finder's candidates give, kept as the
// column scan keeps them (those the compare accepts), from `from` on.
template <typename Next>
std::vector<std::size_t> needle_starts(const char* bytes, std::size_t from,
                                       std::size_t size, const Needle& n,
                                       Next next) {
  std::vector<std::size_t> out;
  for (std::size_t pos = from; size - pos >= n.lower.size();) {
    const std::size_t s = next(pos);
    if (s == NeedleFinder::npos) break;
    EXPECT_GE(s, pos);
    EXPECT_LE(s + n.lower.size(), size);
    if (internal::same_caseless(bytes + s, n.lower)) out.push_back(s);
    pos = s + 1;
  }
  return out;
}

// Both candidate searches, the vector one where the build has it, against
// a byte-by-byte compare: needles of one to five bytes (letters of either
// case, digits, punctuation, a byte that |0x20 maps onto a letter), every
// pair of tested places, over texts of every length up to a few blocks (so
// candidates fall at block edges, in the last whole block and in the tail)
// that end at an unreadable page. (The scan asks for no search where the
// needle does not fit.)
TEST(NeedleFinder, AgreesWithAByteCompare) {
  const std::string alphabet = "nNoOrRtThH1-@`^~ \x80\xff";
  const char* needles[] = {"n", "h", "1", "-", "@", "nh", "rt", "11", "-1",
                           "no", "nor", "r-1", "north", "h1-@n", "nnnnn"};
  GuardedBytes guard;
  std::mt19937_64 rng(5);
  for (const char* lower : needles) {
    SCOPED_TRACE(lower);
    const std::size_t m = std::string_view(lower).size();
    for (std::size_t size = m; size <= 100; ++size) {
      for (int round = 0; round < 6; ++round) {
        std::string text;
        for (std::size_t k = 0; k < size; ++k) {
          // Mostly the needle's own bytes, in either case: many near hits.
          if (rng() % 3 != 0) {
            char c = lower[rng() % m];
            if (rng() % 2 && c >= 'a' && c <= 'z') c &= ~0x20;
            text += c;
          } else {
            text += alphabet[rng() % alphabet.size()];
          }
        }
        const char* bytes = guard.put(text);
        const std::size_t from = rng() % (size + 1);
        std::vector<std::size_t> want;
        for (std::size_t s = from; s + m <= size; ++s) {
          if (internal::same_caseless(bytes + s, lower)) want.push_back(s);
        }
        for (std::size_t j1 = 0; j1 < m; ++j1) {
          for (std::size_t j2 = 0; j2 < m; ++j2) {
            Needle n;
            n.lower = lower;
            n.anchor = j1;
            n.second = j2;
            NeedleFinder scalar(bytes, size, n);
            ASSERT_EQ(needle_starts(bytes, from, size, n,
                                    [&](std::size_t p) {
                                      return scalar.next_scalar(p);
                                    }),
                      want)
                << size << " " << j1 << " " << j2 << " " << text;
#if defined(QUORVEL_NEEDLE_VECTORS)
            NeedleFinder vector(bytes, size, n);
            ASSERT_EQ(needle_starts(bytes, from, size, n,
                                    [&](std::size_t p) {
                                      return vector.next_vector(p);
                                    }),
                      want)
                << size << " " << j1 << " " << j2 << " " << text;
#endif
          }
        }
      }
    }
  }
}

// The places a needle's two tested bytes take: the rarest, then the rarest
// of the others; one byte for a needle of one.
TEST(NeedleFinder, TestedPlaces) {
  struct Case {
    const char* pattern;
    std::size_t anchor, second;
  } cases[] = {{"north", 2, 4}, {"zz", 0, 1}, {"e", 0, 0},
               {"x[a-t]", 0, 0}, {"depot 1", 2, 6}, {"a-b", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Needle n = needle_of(c.pattern, compiled(c.pattern));
    EXPECT_EQ(n.anchor, c.anchor);
    EXPECT_EQ(n.second, c.second);
  }
}

// Under the caseless flag a plain ASCII character matches itself and its
// other ASCII case only, but for k and s (the Kelvin sign, the long s): the
// searches look for the other ASCII characters in the packed bytes before
// running the engine.
TEST(CaselessPartners, OnlyKAndSMatchBeyondAscii) {
  Result<Regex> any = compile_cell_pattern("[\\x20-\\x7e]");
  ASSERT_TRUE(any.ok());
  std::vector<std::uint32_t> partners;
  for (std::uint32_t cp = 0x80; cp <= 0x10ffff; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    std::string s;
    if (cp < 0x800) {
      s = {static_cast<char>(0xc0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3f))};
    } else if (cp < 0x10000) {
      s = {static_cast<char>(0xe0 | cp >> 12),
           static_cast<char>(0x80 | (cp >> 6 & 0x3f)),
           static_cast<char>(0x80 | (cp & 0x3f))};
    } else {
      s = {static_cast<char>(0xf0 | cp >> 18),
           static_cast<char>(0x80 | (cp >> 12 & 0x3f)),
           static_cast<char>(0x80 | (cp >> 6 & 0x3f)),
           static_cast<char>(0x80 | (cp & 0x3f))};
    }
    if (any->search(s)) partners.push_back(cp);
  }
  EXPECT_EQ(partners, (std::vector<std::uint32_t>{0x17f, 0x212a}));
  for (unsigned c = 0x20; c < 0x7f; ++c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\x{%x}", c);
    Result<Regex> one = compile_cell_pattern(hex);
    ASSERT_TRUE(one.ok());
    for (unsigned d = 0; d < 0x80; ++d) {
      const bool same = d == c || (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') &&
                                   d == (c ^ 0x20));
      EXPECT_EQ(one->search(std::string(1, static_cast<char>(d))), same)
          << c << " " << d;
    }
  }
}

}  // namespace
}  // namespace workbook
