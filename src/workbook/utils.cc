/*
 * Text helpers for case mapping, hashing seeds, UTF-8 decoding and trimming. to_upper upper-cases
 * ASCII text in place and sends other text to one ICU root-locale case map, which is opened on
 * first use and shared. decode_utf8 reads one character and moves the index past it. The trim
 * function uses it at both ends of the text, so a malformed sequence counts as U+FFFD and stops
 * the trim.
 */
#include "workbook/utils.h"

#include <atomic>
#include <cstdint>
#include <random>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include "workbook/seeded_hash.h"

namespace workbook {
namespace {

const UCaseMap* root_case_map() {
  // Shared between threads for upper-casing; lives for the process.
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name opens the root case map. If opening fails, the map stays null, and
    // to_upper then returns non-ASCII text unchanged.
    UCaseMap* m = ucasemap_open("", 0, &status);
    return U_FAILURE(status) ? nullptr : m;
  }();
  return map;
}

}  // namespace

std::uint64_t next_map_seed() {
  // splitmix64 over a counter that starts at a random point: cheap, lock-free,
  // and every map gets a different, well-mixed seed.
  static std::atomic<std::uint64_t> state{[] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }()};
  // fetch_add returns the old state, so adding the step again gives this call's own counter value
  // before the mixing steps.
  std::uint64_t z =
      state.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed) +
      0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  if (is_ascii(text)) {
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  const UCaseMap* map = root_case_map();
  // Limiting the size to INT32_MAX / 3 keeps text.size() * 3 + 4 small enough to pass as int32_t.
  if (map == nullptr || text.size() > INT32_MAX / 3) return out;
  // Full mapping can triple the length.
  out.resize(text.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToUpper(map, out.data(),
                                   static_cast<int32_t>(out.size()),
                                   text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  // On overflow, n holds the length ICU needs, so a single retry with exactly that buffer is
  // enough.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()),
                             text.data(), static_cast<int32_t>(text.size()),
                             &status);
  }
  // Any other ICU failure returns the input as it was.
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t decode_utf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte sets the length, for example 0xE2 gives 3. A stray continuation byte (0x80–0xBF)
  // or a byte from 0xF8 up gives 0.
  int len = b0 >= 0xF8 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // For example, E2 80 A8: the mask 0x0F leaves 0x2, which builds to 0x80 and then 0x2028. That is
  // at least 0x800, so it is accepted and i advances by 3.
  char32_t c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char b = byte(i + static_cast<std::size_t>(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed: an
  // overlong blank must not count as white space.
  static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinForLength[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return c;
}

namespace internal {

std::string_view trim_white_space_decoding(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    // Moves back over at most three continuation bytes, never before begin.
    while (start > begin &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t probe = start;
    char32_t c = decode_utf8(text, probe);
    // If probe is not end, the bytes from start do not decode as one character that ends at end,
    // so the trim stops.
    if (probe != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace internal

}  // namespace workbook
