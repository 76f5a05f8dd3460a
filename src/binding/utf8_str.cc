#include "utf8_str.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "workbook/system/memory.h"

namespace binding {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One character of strict UTF-8 at s[i] (not ASCII): its code point and
// size, or size 0 where the interpreter's decoder would fail (a stray or
// missing continuation byte, an overlong form, a surrogate, past U+10FFFF).
struct Decoded {
  std::uint32_t code;
  std::size_t size;
};

Decoded decode_one(const unsigned char* s, std::size_t i, std::size_t n) {
  const unsigned c = s[i];
  if (c < 0xC2) return {0, 0};
  if (c < 0xE0) {
    if (n - i < 2 || !continuation(s[i + 1])) return {0, 0};
    return {((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu), 2};
  }
  if (c < 0xF0) {
    if (n - i < 3 || !continuation(s[i + 1]) || !continuation(s[i + 2])) {
      return {0, 0};
    }
    if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0)) {
      return {0, 0};
    }
    return {((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) |
                (s[i + 2] & 0x3Fu),
            3};
  }
  if (c < 0xF5) {
    if (n - i < 4 || !continuation(s[i + 1]) || !continuation(s[i + 2]) ||
        !continuation(s[i + 3])) {
      return {0, 0};
    }
    if ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90)) {
      return {0, 0};
    }
    return {((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu),
            4};
  }
  return {0, 0};
}

std::uint64_t load(const unsigned char* s) {
  std::uint64_t w;
  std::memcpy(&w, s, 8);
  return w;
}

// The length in characters and the widest kind of character that a text
// would have if it is valid, from its count of continuation bytes (which add
// no character) and its largest lead byte. decode() checks validity.
struct Scan {
  std::size_t length = 0;
  Py_UCS4 widest = 0x7F;  // 0x7F, 0xFF, 0xFFFF or 0x10FFFF
};

Scan shape(std::size_t n, std::size_t continuations, unsigned lead) {
  Scan out;
  out.length = continuations <= n ? n - continuations : 0;
  if (lead >= 0xF0) {
    out.widest = 0x10FFFF;
  } else if (lead >= 0xC4) {
    out.widest = 0xFFFF;
  } else if (lead != 0 || continuations != 0) {
    out.widest = 0xFF;
  }
  return out;
}

// Decodes text into out, length units, one per character, finding ASCII
// runs a word at a time. False, with out partly written, where text is not
// valid UTF-8 or does not match the length and width its tally gave.
template <typename Unit>
bool decode(const unsigned char* s, std::size_t n, Unit* out,
            std::size_t length) {
  const Unit* const end = out + length;
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (n - run >= 8 && (load(s + run) & kHighBits) == 0) run += 8;
    while (run < n && s[run] < 0x80) ++run;
    const std::size_t count = run - i;
    if (count > static_cast<std::size_t>(end - out)) return false;
    if constexpr (sizeof(Unit) == 1) {
      std::memcpy(out, s + i, count);
    } else {
      for (std::size_t k = 0; k < count; ++k) out[k] = s[i + k];
    }
    out += count;
    i = run;
    if (i == n) break;
    const Decoded d = decode_one(s, i, n);
    if (d.size == 0 || out == end ||
        d.code > static_cast<std::uint32_t>(static_cast<Unit>(~Unit{0}))) {
      return false;
    }
    *out++ = static_cast<Unit>(d.code);
    i += d.size;
  }
  return out == end;
}

PyObject* decode_str(std::string_view text, const Scan& found) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  PyObject* out =
      PyUnicode_New(static_cast<Py_ssize_t>(found.length), found.widest);
  if (out == nullptr) throw_pending();  // MemoryError, as from make_str
  Owned str = Owned::steal(out);
  const int kind = PyUnicode_KIND(out);
  const std::size_t bytes = found.length * static_cast<std::size_t>(kind);
  // A large str is faulted in with one call instead of page by page;
  // std::bad_alloc (no memory for its pages) becomes MemoryError.
  workbook::prefault_large(static_cast<char*>(PyUnicode_DATA(out)), bytes);
  bool valid;
  switch (kind) {
    case PyUnicode_1BYTE_KIND:
      valid = decode(s, n, PyUnicode_1BYTE_DATA(out), found.length);
      break;
    case PyUnicode_2BYTE_KIND:
      valid = decode(s, n, PyUnicode_2BYTE_DATA(out), found.length);
      break;
    default:
      valid = decode(s, n, PyUnicode_4BYTE_DATA(out), found.length);
      break;
  }
  if (!valid) {
    Py_DECREF(str.release());
    return make_str(text);  // the interpreter's decoder raises the error
  }
  return str.release();
}

}  // namespace

PyObject* str_from_utf8(std::string_view text, std::size_t continuations,
                        unsigned widest_lead) {
  return decode_str(text, shape(text.size(), continuations, widest_lead));
}

}  // namespace binding
