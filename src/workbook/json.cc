// The JSON text of a workbook, written straight into one growing buffer.
//
// Nothing a workbook holds can make the text invalid (texts are UTF-8, numbers
// that are not finite become null, record keys are integers), so the only
// failure is running out of memory; it is reported as an error value after
// every lock has been released and the partial text freed.
//
// Where the time goes on a large sheet, and what keeps it low:
// - The cells are written in key order, which is not the map's order, so
//   each cell is a read from a random address. The map walk gathers each
//   cell's holder, so only the holder is visited while writing, and the
//   holders a few places ahead are fetched early.
// - Ordering without comparisons: a cell's offset in the rectangle its
//   sheet's keys span orders like its key. A dense sheet puts each holder at
//   its offset in an array; a sparse one radix-sorts the offsets.
// - Writing: each cell asks for room once, for the most it can take, and is
//   then written with plain stores; texts are scanned eight bytes at a time.
// - Fresh memory: the buffer and the ordering arrays from 2 MiB on are
//   mappings of their own; the buffer grows by moving its pages rather than
//   copying them, a fresh array needs no zeroing of ours, and pages are
//   faulted in a few MiB per call ahead of the writing instead of one trap
//   per page. They do not ask for huge pages: that saved a quarter of the
//   time of repeated exports, but made the first export in a process about
//   three times slower (the kernel compacts memory to find them).
#include "workbook/json.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "workbook/float_text.h"

#if defined(__linux__)
#include <sys/mman.h>
#define QUORVEL_JSON_MAPPINGS 1
#endif

namespace workbook {

namespace {

constexpr std::size_t kInitialCapacity = 128;
// Buffers and arrays from this size on are mappings of their own, sized in
// whole multiples of it.
constexpr std::size_t kMappingSize = std::size_t{1} << 21;
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

std::size_t max_text_size() {
  static const std::size_t size = std::string().max_size();
  return size;
}

// a + b, or the largest size when that overflows (room() then refuses it).
std::size_t add_sizes(std::size_t a, std::size_t b) {
  return b > kMaxSize - a ? kMaxSize : a + b;
}

#if QUORVEL_JSON_MAPPINGS
std::size_t whole_mapping_units(std::size_t bytes) {
  if (bytes > kMaxSize - (kMappingSize - 1)) throw std::bad_alloc();
  return (bytes + kMappingSize - 1) & ~(kMappingSize - 1);
}

void* map_memory(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}
#endif

// Faults in the whole pages of [begin, end) in one call rather than one
// trap per page, which costs about as much as the writing itself. Where the
// system has no such call, pages fault as they are written. Where it has one
// and finds no memory for the pages, that is std::bad_alloc now: written to
// later, they would meet the out-of-memory killer of a memory cgroup instead
// of an error.
void prefault(char* begin, char* end) {
#if QUORVEL_JSON_MAPPINGS && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) &
                     ~(kPage - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kPage - 1);
  if (first >= last) return;
  // Interrupted or briefly refused: a few more tries, then the pages fault
  // as they are written. Unsupported (EINVAL on older kernels): the same.
  for (int tries = 0; tries < 4; ++tries) {
    if (madvise(reinterpret_cast<void*>(first), last - first,
                MADV_POPULATE_WRITE) == 0) {
      return;
    }
    if (errno == ENOMEM) throw std::bad_alloc();
    if (errno != EINTR && errno != EAGAIN) return;
  }
#else
  (void)begin;
  (void)end;
#endif
}

// A temporary array of trivial values: a mapping from kMappingSize bytes on,
// a heap block below that.
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { release(); }

  void* allocate(std::size_t bytes) { return get(bytes, false); }
  void* allocate_zeroed(std::size_t bytes) { return get(bytes, true); }

 private:
  void* get(std::size_t bytes, bool zeroed) {
    release();
#if QUORVEL_JSON_MAPPINGS
    if (bytes >= kMappingSize) {
      bytes_ = whole_mapping_units(bytes);
      p_ = map_memory(bytes_);
      mapped_ = true;
      prefault(static_cast<char*>(p_), static_cast<char*>(p_) + bytes);
      return p_;  // fresh pages are zero
    }
#endif
    if (bytes == 0) bytes = 1;
    p_ = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (p_ == nullptr) throw std::bad_alloc();
    return p_;
  }

  void release() {
    if (p_ == nullptr) return;
#if QUORVEL_JSON_MAPPINGS
    if (mapped_) {
      munmap(p_, bytes_);
      p_ = nullptr;
      mapped_ = false;
      return;
    }
#endif
    std::free(p_);
    p_ = nullptr;
  }

  void* p_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

void free_text(char* data, std::size_t capacity, bool mapped) {
  if (data == nullptr) return;
#if QUORVEL_JSON_MAPPINGS
  if (mapped) {
    munmap(data, capacity);
    return;
  }
#endif
  (void)capacity;
  (void)mapped;
  std::free(data);
}

}  // namespace

JsonText::JsonText(JsonText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      ascii_(std::exchange(other.ascii_, true)) {}

JsonText& JsonText::operator=(JsonText&& other) noexcept {
  if (this != &other) {
    free_text(data_, capacity_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    ascii_ = std::exchange(other.ascii_, true);
  }
  return *this;
}

JsonText::~JsonText() { free_text(data_, capacity_, mapped_); }

void JsonText::copy_to(char* dest) const {
  if (size_ >= kMappingSize) prefault(dest, dest + size_);
  if (size_ != 0) std::memcpy(dest, data_, size_);
}

// The growing buffer. Writers ask room(n) for at most n bytes, store through
// the pointer it returns and hand the end back to commit().
class JsonOutput {
 public:
  JsonOutput() {
    text_.data_ = static_cast<char*>(std::malloc(kInitialCapacity));
    if (text_.data_ == nullptr) throw std::bad_alloc();
    text_.capacity_ = kInitialCapacity;
    ready_ = kInitialCapacity;
  }

  char* room(std::size_t n) {
    if (ready_ - text_.size_ < n) grow(n);
    return text_.data_ + text_.size_;
  }
  void commit(char* end) {
    text_.size_ = static_cast<std::size_t>(end - text_.data_);
  }

  // The bytes of every text written are or-ed in here: the high bits tell
  // whether the text stayed ASCII.
  std::uint64_t& seen() { return seen_; }

  JsonText finish() {
    text_.ascii_ = (seen_ & 0x8080808080808080ULL) == 0;
    return std::move(text_);
  }

 private:
  void grow(std::size_t n);

  JsonText text_;
  // The end of the memory room() hands out without calling grow(): the
  // capacity, or for a mapping the part faulted in so far.
  std::size_t ready_ = 0;
  std::uint64_t seen_ = 0;
};

void JsonOutput::grow(std::size_t n) {
  const std::size_t size = text_.size_;
  if (n > max_text_size() - size) throw std::length_error("text too long");
  const std::size_t want = size + n;
#if QUORVEL_JSON_MAPPINGS
  // A mapping is faulted in a piece at a time, ahead of the writing.
  // Keeps size <= ready_ <= capacity (room() relies on it).
  auto prefault_to = [this](std::size_t need) {
    const std::size_t end = need <= text_.capacity_ - kMappingSize
                                ? whole_mapping_units(need) + kMappingSize
                                : text_.capacity_;
    prefault(text_.data_ + ready_, text_.data_ + end);
    ready_ = end;
  };
  if (text_.mapped_ && want <= text_.capacity_) {
    prefault_to(want);
    return;
  }
#endif
  std::size_t capacity = text_.capacity_ <= max_text_size() / 2
                             ? text_.capacity_ * 2
                             : max_text_size();
  if (capacity < want) capacity = want;
#if QUORVEL_JSON_MAPPINGS
  if (capacity >= kMappingSize) {
    capacity = whole_mapping_units(capacity);
    if (text_.mapped_) {
      void* p = mremap(text_.data_, text_.capacity_, capacity, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) throw std::bad_alloc();
      text_.data_ = static_cast<char*>(p);
    } else {
      auto* p = static_cast<char*>(map_memory(capacity));
      std::memcpy(p, text_.data_, size);
      std::free(text_.data_);
      text_.data_ = p;
      text_.mapped_ = true;
      ready_ = 0;
    }
    text_.capacity_ = capacity;
    prefault_to(want);
    return;
  }
#endif
  void* p = std::realloc(text_.data_, capacity);
  if (p == nullptr) throw std::bad_alloc();
  text_.data_ = static_cast<char*>(p);
  text_.capacity_ = capacity;
  ready_ = capacity;
}

namespace {

// SECTION: stores at a position with room enough

template <std::size_t N>
char* put(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + (N - 1);
}

char* put_text(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

template <typename Int>
char* put_integer(char* p, Int value) {
  return std::to_chars(p, p + 24, value).ptr;  // 24 hold any 64-bit integer
}

char* put_bool(char* p, bool value) {
  return value ? put(p, "true") : put(p, "false");
}

// At most 25 characters: "-", 17 digits, ".", "e-324" or the plain forms.
constexpr std::size_t kNumberRoom = 32;

char* put_number(char* p, double value) {
  if (!std::isfinite(value)) return put(p, "null");
  const ShortestDigits d = shortest_digits(value);
  if (d.negative) *p++ = '-';
  if (value == 0) return put(p, "0.0");

  const int count = d.length;
  const int exp = d.exponent;
  const char* digits = d.digits;
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      p = put(p, "0.");
      std::memset(p, '0', static_cast<std::size_t>(-exp - 1));
      p += -exp - 1;
      return put_text(p, d.view());
    }
    if (exp >= count - 1) {
      p = put_text(p, d.view());
      std::memset(p, '0', static_cast<std::size_t>(exp + 1 - count));
      p += exp + 1 - count;
      return put(p, ".0");
    }
    const auto whole = static_cast<std::size_t>(exp + 1);
    std::memcpy(p, digits, whole);
    p += whole;
    *p++ = '.';
    return put_text(p, d.view().substr(whole));
  }
  *p++ = digits[0];
  if (count > 1) {
    *p++ = '.';
    p = put_text(p, d.view().substr(1));
  }
  p = exp < 0 ? put(p, "e-") : put(p, "e+");
  return put_integer(p, exp < 0 ? -exp : exp);
}

// SECTION: strings

// Quotation mark, backslash and the control bytes are escaped; every other
// byte (0x7F, '/', each byte of a non-ASCII character) is copied as it is.
char* put_escape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  p[0] = '\\';
  switch (c) {
    case '"': p[1] = '"'; return p + 2;
    case '\\': p[1] = '\\'; return p + 2;
    case '\b': p[1] = 'b'; return p + 2;
    case '\t': p[1] = 't'; return p + 2;
    case '\n': p[1] = 'n'; return p + 2;
    case '\f': p[1] = 'f'; return p + 2;
    case '\r': p[1] = 'r'; return p + 2;
    default:
      p = put(p, "\\u00");
      p[0] = kHex[c >> 4];
      p[1] = kHex[c & 0xF];
      return p + 2;
  }
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Eight bytes at once, little-endian: the high bit of each byte that needs
// escaping is set, and no bit below the lowest such byte. (A subtraction
// borrows only out of a byte that is itself below the subtrahend, so bits
// above a true byte may be set falsely, never bits below it.)
std::uint64_t escape_bits(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash)) &
         kHighBits;
}

// Every byte that needs escaping is counted, some others may be: an upper
// bound for the room of a long text.
std::size_t count_escapes(std::string_view text) {
  std::size_t count = 0;
  const char* s = text.data();
  std::size_t n = text.size();
  for (; n >= 8; s += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    count += static_cast<std::size_t>(std::popcount(escape_bits(w)));
  }
  for (; n > 0; ++s, --n) count += needs_escape(static_cast<unsigned char>(*s));
  return count;
}

// Room for a text: its quotes, up to six bytes for each escaped byte, and a
// word of slack for the copy eight bytes at a time. Long texts are counted
// instead of assuming the worst, so that room stays near their size.
constexpr std::size_t kCountFrom = 4096;

std::size_t string_room(std::string_view text) {
  const std::size_t n = text.size();
  if (n <= kCountFrom) return 6 * n + 10;
  const std::size_t escapes = count_escapes(text);
  if (escapes > (kMaxSize - 10 - n) / 5) return kMaxSize;
  return n + 5 * escapes + 10;
}

std::uint64_t load_word(const char* s) {
  std::uint64_t w;
  std::memcpy(&w, s, 8);
  return w;
}

// The n < 8 bytes at s as the low bytes of a word (little-endian), zero
// above; two or three loads instead of a copy of variable length. Where
// the loads overlap they carry the same bytes.
std::uint64_t load_short(const char* s, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, s, 4);
    std::memcpy(&high, s + n - 4, 4);
    return low | (std::uint64_t{high} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  auto byte = [s](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
  };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// REQUIRES: string_room(text) bytes of room at p.
char* put_string(char* p, std::string_view text, std::uint64_t& seen) {
  *p++ = '"';
  const char* s = text.data();
  std::size_t n = text.size();
  if constexpr (kLittleEndian) {
    while (n > 0) {
      const std::size_t take = n < 8 ? n : 8;
      const std::uint64_t w = take == 8 ? load_word(s) : load_short(s, take);
      std::uint64_t bits = escape_bits(w);
      if (take < 8) {
        // The zero padding would read as control bytes.
        bits &= (std::uint64_t{1} << (8 * take)) - 1;
      }
      seen |= w;
      std::memcpy(p, &w, 8);  // the slack in the room allows the whole word
      if (bits == 0) {
        p += take;
        s += take;
        n -= take;
        continue;
      }
      const auto clean =
          static_cast<std::size_t>(std::countr_zero(bits) / 8);
      p = put_escape(p + clean, static_cast<unsigned char>(s[clean]));
      s += clean + 1;
      n -= clean + 1;
    }
  } else {
    for (; n > 0; ++s, --n) {
      const auto c = static_cast<unsigned char>(*s);
      seen |= c;
      if (needs_escape(c)) {
        p = put_escape(p, c);
      } else {
        *p++ = static_cast<char>(c);
      }
    }
  }
  *p++ = '"';
  return p;
}

// SECTION: writes that ask for their own room

void write(JsonOutput& out, std::string_view text) {
  out.commit(put_text(out.room(text.size()), text));
}

template <typename Int>
void write_integer(JsonOutput& out, Int value) {
  out.commit(put_integer(out.room(24), value));
}

void write_bool(JsonOutput& out, bool value) {
  out.commit(put_bool(out.room(5), value));
}

void write_number(JsonOutput& out, double value) {
  out.commit(put_number(out.room(kNumberRoom), value));
}

void write_string(JsonOutput& out, std::string_view text) {
  out.commit(put_string(out.room(string_room(text)), text, out.seen()));
}

// SECTION: cells

// Room for a cell besides its texts: every key, a comma before it, the
// coordinate and a value that is not a text.
constexpr std::size_t kCellRoom = 160;

// One cell, room asked once. `scratch` keeps its capacity from cell to cell.
// REQUIRES: the cell's read lock is held.
void write_cell(const Cell& cell, bool comma, JsonOutput& out,
                std::string& scratch) {
  const CellValue& value = cell.value;
  const ValueKind kind = value_kind(value);
  const std::optional<std::string>& formula = cell.formula();
  const std::optional<std::string>& style_id = cell.style_id();
  const std::optional<std::string>& hidden_value = cell.hidden_value();
  const std::string_view data_type = cell.data_type();

  std::string_view text;  // a String value, or a DateTime's text
  std::size_t room = add_sizes(kCellRoom, string_room(data_type));
  if (kind == ValueKind::kString) {
    text = std::get_if<Text>(&value)->view();
    room = add_sizes(room, string_room(text));
  } else if (kind == ValueKind::kDateTime) {
    // Digits, signs, ':', '.', 'T': nothing in it needs escaping.
    scratch.clear();
    append_datetime_text(*std::get_if<DateTime>(&value), 'T', scratch);
    text = scratch;
    room = add_sizes(room, text.size());
  }
  if (formula) room = add_sizes(room, string_room(*formula));
  if (style_id) room = add_sizes(room, string_room(*style_id));
  if (hidden_value) room = add_sizes(room, string_room(*hidden_value));

  std::uint64_t& seen = out.seen();
  char* p = out.room(room);
  if (comma) *p++ = ',';
  p = put(p, "{\"row\":");
  p = put_integer(p, cell.coordinate.row);
  p = put(p, ",\"column\":");
  p = put_integer(p, cell.coordinate.column);
  p = put(p, ",\"value\":");
  switch (kind) {
    case ValueKind::kEmpty:
      p = put(p, "null");
      break;
    case ValueKind::kString:
      p = put_string(p, text, seen);
      break;
    case ValueKind::kNumber:
      p = put_number(p, *std::get_if<double>(&value));
      break;
    case ValueKind::kInteger:
      p = put_integer(p, *std::get_if<std::int32_t>(&value));
      break;
    case ValueKind::kBool:
      p = put_bool(p, *std::get_if<bool>(&value));
      break;
    case ValueKind::kDateTime:
      *p++ = '"';
      p = put_text(p, text);
      *p++ = '"';
      break;
  }
  if (formula) {
    p = put(p, ",\"formula\":");
    p = put_string(p, *formula, seen);
  }
  p = put(p, ",\"data_type\":");
  p = put_string(p, data_type, seen);
  if (style_id) {
    p = put(p, ",\"style_id\":");
    p = put_string(p, *style_id, seen);
  }
  if (hidden_value) {
    p = put(p, ",\"hidden_value\":");
    p = put_string(p, *hidden_value, seen);
  }
  *p++ = '}';
  out.commit(p);
}

// A cell map entry as the sort sees it: a key that orders like the cell key
// and the holder (kept alive by the map while the sheet's read lock is held).
struct CellEntry {
  std::uint64_t key;
  const Shared<Cell>* cell;
};

constexpr int kDigitBits = 11;
constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;

// Sorts by key, which is unique: a radix sort on kDigitBits-bit digits of
// the key, lowest first, up to the digit of max_key, skipping each digit
// that every key shares. Returns the array that holds the result (entries
// or scratch).
CellEntry* sort_entries(CellEntry* entries, CellEntry* scratch, std::size_t n,
                        std::uint64_t max_key) {
  const int digits =
      (static_cast<int>(std::bit_width(max_key)) + kDigitBits - 1) / kDigitBits;
  CellEntry* from = entries;
  CellEntry* to = scratch;
  std::vector<std::size_t> count(kDigits);
  for (int d = 0; d < digits; ++d) {
    const int shift = d * kDigitBits;
    std::fill(count.begin(), count.end(), std::size_t{0});
    for (std::size_t i = 0; i < n; ++i) {
      ++count[(from[i].key >> shift) & (kDigits - 1)];
    }
    if (count[(from[0].key >> shift) & (kDigits - 1)] == n) continue;
    std::size_t sum = 0;
    for (std::size_t& c : count) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i) {
      const CellEntry e = from[i];
      to[count[(e.key >> shift) & (kDigits - 1)]++] = e;
    }
    std::swap(from, to);
  }
  return from;
}

void prefetch_cell(const Shared<Cell>* holder) {
#if defined(__GNUC__)
  // For writing: the read lock is a write to the holder's lock word.
  const char* p = reinterpret_cast<const char*>(holder);
  __builtin_prefetch(p, 1);
  __builtin_prefetch(p + sizeof(Shared<Cell>) - 1, 1);
#else
  (void)holder;
#endif
}

// How far ahead of the writing the holders are fetched: the holders are
// scattered over the heap, and waiting for each in turn would take most of
// the time.
constexpr std::size_t kPrefetchAhead = 32;

// Writes the cells holder(0) to holder(n - 1) in this order, leaving out
// the null ones.
template <typename Holder>
void write_ordered_cells(std::size_t n, Holder holder, JsonOutput& out) {
  write(out, "[");
  std::string scratch;
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) {
      const Shared<Cell>* ahead = holder(i + kPrefetchAhead);
      if (ahead != nullptr) prefetch_cell(ahead);
    }
    const Shared<Cell>* current = holder(i);
    if (current == nullptr) continue;
    ReadLock<Cell> cell(*current);
    write_cell(*cell, !first, out, scratch);
    first = false;
  }
  write(out, "]");
}

// Maps with fewer cells are sorted by comparison.
constexpr std::size_t kRadixFrom = 256;
// Cells are placed straight by key when the keys' rectangle has at most this
// many places per cell.
constexpr std::uint64_t kPlacesPerCell = 4;

// Cells in sorted key order. The key places a cell; the cell's own coordinate
// is what gets written (the two differ only for a cell shared with a copied
// sheet that renumbered its cells).
//
// Ordering: keys are unique, so a key's offset in the rectangle of rows and
// columns the keys span orders like the key. A dense sheet puts each holder
// at its offset in an array (one pass, no comparisons); a sparse one
// radix-sorts the offsets.
// REQUIRES: the sheet's read lock is held.
void write_cells(const CellMap& cells, JsonOutput& out) {
  const std::size_t n = cells.map.size();
  if (n == 0) {
    write(out, "[]");
    return;
  }
  if (n > kMaxSize / (2 * sizeof(CellEntry))) throw std::bad_alloc();

  if (n < kRadixFrom) {
    std::vector<CellEntry> entries;
    entries.reserve(n);
    for (const auto& [key, handle] : cells.map) {
      entries.push_back(CellEntry{key.packed(), handle.get()});
    }
    std::sort(entries.begin(), entries.end(),
              [](const CellEntry& a, const CellEntry& b) {
                return a.key < b.key;
              });
    write_ordered_cells(n, [&](std::size_t i) { return entries[i].cell; },
                        out);
    return;
  }

  std::uint32_t min_row = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_row = 0;
  std::uint16_t min_column = std::numeric_limits<std::uint16_t>::max();
  std::uint16_t max_column = 0;
  for (const auto& entry : cells.map) {
    const Coordinate key = entry.first;
    min_row = std::min(min_row, key.row);
    max_row = std::max(max_row, key.row);
    min_column = std::min(min_column, key.column);
    max_column = std::max(max_column, key.column);
  }
  // Below 2^48: no overflow.
  const std::uint64_t width = std::uint64_t{max_column} - min_column + 1;
  const std::uint64_t places = (std::uint64_t{max_row} - min_row + 1) * width;
  auto offset = [&](Coordinate key) {
    return std::uint64_t{key.row - min_row} * width + (key.column - min_column);
  };

  Block block;
  if (places <= kPlacesPerCell * n) {
    // A fresh block is zeroed: every place starts empty.
    auto** order = static_cast<const Shared<Cell>**>(
        block.allocate_zeroed(static_cast<std::size_t>(places) *
                              sizeof(const Shared<Cell>*)));
    for (const auto& [key, handle] : cells.map) {
      order[static_cast<std::size_t>(offset(key))] = handle.get();
    }
    write_ordered_cells(static_cast<std::size_t>(places),
                        [order](std::size_t i) { return order[i]; }, out);
    return;
  }

  auto* entries =
      static_cast<CellEntry*>(block.allocate(2 * n * sizeof(CellEntry)));
  std::size_t count = 0;
  for (const auto& [key, handle] : cells.map) {
    entries[count++] = CellEntry{offset(key), handle.get()};
  }
  const CellEntry* sorted = sort_entries(entries, entries + n, n, places - 1);
  write_ordered_cells(n, [sorted](std::size_t i) { return sorted[i].cell; },
                      out);
}

// SECTION: the rest of a sheet

// The row and column records are written alike; a kind names the map, the
// fields and the default that differ.
struct RowRecords {
  using Dimensions = RowDimensions;
  static constexpr auto kRecords = &RowDimensions::rows;
  static constexpr auto kNumber = &RowDimension::row_num;
  static constexpr auto kSize = &RowDimension::height;
  static constexpr auto kDefault = &RowDimensions::default_height;
  static constexpr std::string_view kRecordsField = "\"rows\":{";
  static constexpr std::string_view kNumberField = "\":{\"row_num\":";
  static constexpr std::string_view kSizeField = ",\"height\":";
  static constexpr std::string_view kDefaultField = "\"default_height\":";
};

struct ColumnRecords {
  using Dimensions = ColumnDimensions;
  static constexpr auto kRecords = &ColumnDimensions::columns;
  static constexpr auto kNumber = &ColumnDimension::col_num;
  static constexpr auto kSize = &ColumnDimension::width;
  static constexpr auto kDefault = &ColumnDimensions::default_width;
  static constexpr std::string_view kRecordsField = "\"columns\":{";
  static constexpr std::string_view kNumberField = "\":{\"col_num\":";
  static constexpr std::string_view kSizeField = ",\"width\":";
  static constexpr std::string_view kDefaultField = "\"default_width\":";
};

// REQUIRES: the sheet's read lock is held.
template <typename Kind>
void write_dimensions(const typename Kind::Dimensions& dims, JsonOutput& out) {
  const auto& records = dims.*Kind::kRecords;
  write(out, "{");
  if (!records.empty()) {
    write(out, Kind::kRecordsField);
    bool first = true;
    for (const auto& [key, boxed] : records) {
      if (!first) write(out, ",");
      first = false;
      const auto& record = *boxed;
      write(out, "\"");
      write_integer(out, key);
      write(out, Kind::kNumberField);
      write_integer(out, record.*Kind::kNumber);
      write(out, Kind::kSizeField);
      write_number(out, record.*Kind::kSize);
      write(out, ",\"hidden\":");
      write_bool(out, record.hidden);
      write(out, ",\"collapsed\":");
      write_bool(out, record.collapsed);
      write(out, ",\"level\":");
      write_integer(out, record.level);
      write(out, "}");
    }
    write(out, "},");
  }
  write(out, Kind::kDefaultField);
  write_number(out, dims.*Kind::kDefault);
  write(out, "}");
}

// REQUIRES: the sheet's read lock is held.
void write_comments(const std::vector<CommentRef>& comments, JsonOutput& out) {
  write(out, "[");
  bool first = true;
  for (const CommentRef& handle : comments) {
    if (!first) write(out, ",");
    first = false;
    ReadLock<Comment> comment(handle);
    write(out, "{\"row\":");
    write_integer(out, comment->coordinate.row);
    write(out, ",\"column\":");
    write_integer(out, comment->coordinate.column);
    write(out, ",\"author\":");
    write_string(out, comment->author);
    write(out, ",\"text\":");
    write_string(out, comment->text);
    write(out, "}");
  }
  write(out, "]");
}

// REQUIRES: the sheet's read lock is held.
void write_sheet(const Sheet& sheet, JsonOutput& out) {
  write(out, "{\"name\":");
  write_string(out, sheet.name);
  write(out, ",\"sheet_state\":");
  write_string(out, sheet.sheet_state);
  write(out, ",\"merge_cells\":[");
  bool first = true;
  for (const MergeRange& range : sheet.merge_cells) {
    if (!first) write(out, ",");
    first = false;
    write(out, "[");
    write_integer(out, range.start_row);
    write(out, ",");
    write_integer(out, range.end_row);
    write(out, ",");
    write_integer(out, range.start_col);
    write(out, ",");
    write_integer(out, range.end_col);
    write(out, "]");
  }
  write(out, "],\"cells\":");
  write_cells(sheet.cells, out);
  write(out, ",\"row_dimensions\":");
  write_dimensions<RowRecords>(sheet.row_dimensions, out);
  write(out, ",\"column_dimensions\":");
  write_dimensions<ColumnRecords>(sheet.column_dimensions, out);
  write(out, ",\"comments\":");
  write_comments(sheet.comments, out);
  write(out, "}");
}

Error json_error(std::string_view description) {
  std::string message = "Failed to convert in JSON: ";
  message += description;
  return Error{std::move(message), {}};
}

}  // namespace

void append_json_number(double value, std::string& out) {
  char buf[kNumberRoom];
  out.append(buf, put_number(buf, value));
}

Result<JsonText> book_to_json(const SheetList& sheets) {
  try {
    JsonOutput out;
    write(out, "{\"sheets\":[");
    bool first = true;
    for (const SheetRef& handle : sheets) {
      if (!first) write(out, ",");
      first = false;
      ReadLock<Sheet> sheet(handle);
      write_sheet(*sheet, out);
    }
    write(out, "]}");
    return out.finish();
  } catch (const std::bad_alloc&) {
    // The partial text and every lock are gone by now.
    return json_error("out of memory");
  } catch (const std::length_error&) {
    return json_error("text too long");
  }
}

}  // namespace workbook
