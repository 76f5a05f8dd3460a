// Helpers the native tests and the benches share: ways into the library
// that production code has no use for.
#ifndef QUORVEL_TESTS_NATIVE_SUPPORT_H_
#define QUORVEL_TESTS_NATIVE_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "workbook/error.h"
#include "workbook/json/json.h"
#include "workbook/json/json_put.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// The handles of a sheet's cells in the map's (unspecified) iteration order,
// the order the sheet searches give their results in.
// REQUIRES: the sheet's read lock is held while the list is used.
inline std::vector<const CellRef*> map_order_cells(const CellMap& cells) {
  std::vector<const CellRef*> out;
  out.reserve(cells.map.size());
  for (const auto& entry : cells.map) out.push_back(&entry.second);
  return out;
}

// Shapes of a sheet's keys for the tests of the sorted key order: few
// cells, dense blocks, sparse keys, keys at the very ends of the row and
// column ranges.
struct KeyShape {
  const char* name;
  std::size_t cells;
  std::uint64_t rows;  // keys drawn from rows [first_row, first_row + rows)
  std::uint32_t first_row;
  std::uint32_t columns;  // and columns [first_column, first_column + columns)
  std::uint16_t first_column;
};

inline void PrintTo(const KeyShape& s, std::ostream* os) { *os << s.name; }

inline const std::vector<KeyShape> kKeyShapes = {
    {"empty", 0, 1, 1, 1, 1},
    {"one", 1, 1, 5, 1, 5},
    {"few", 255, 1000, 0, 100, 0},
    {"dense", 5000, 100, 1, 60, 1},
    {"dense_one_row", 3000, 1, 7, 4000, 61536},
    {"dense_one_column", 3000, 4000, 4294963296u, 1, 65535},
    {"sparse", 5000, 1000000, 1, 16384, 1},
    {"sparse_whole_range", 5000, 4294967296ull, 0, 65536, 0}};

// shape.cells distinct random keys of the shape, in the order drawn.
inline std::vector<Coordinate> random_keys(const KeyShape& shape) {
  std::mt19937_64 rng(shape.cells);
  std::vector<Coordinate> keys;
  std::unordered_set<std::uint64_t> seen;
  while (keys.size() < shape.cells) {
    const Coordinate key{
        static_cast<std::uint32_t>(shape.first_row + rng() % shape.rows),
        static_cast<std::uint16_t>(shape.first_column +
                                   rng() % shape.columns)};
    if (seen.insert(key.packed()).second) keys.push_back(key);
  }
  return keys;
}

// Appends the JSON form of a 64-bit float, as the JSON writer puts it: 0.0,
// 3.0, 1e+16, 1.5e-7, 5e-324; null when not finite.
inline void append_json_number(double value, std::string& out) {
  char buf[internal::kNumberRoom];
  out.append(buf, internal::put_number(buf, value));
}

// A JsonSink over a std::string: the writer's text ends in `text`, followed
// by whatever room the writer did not use.
class StringSink final : public JsonSink {
 public:
  char* resize(std::size_t used, std::size_t capacity) override {
    (void)used;  // the string keeps its bytes as it grows
    if (capacity > text.max_size()) throw std::bad_alloc();
    text.resize(capacity);
    return text.data();
  }

  std::string text;
};

// A book's JSON text, from the writer's sink form, and what the writer told
// of it besides.
struct JsonString {
  std::string text;
  JsonWritten written;
};

// REQUIRES: the book's read lock is held, as for book_to_json.
inline Result<JsonString> json_text(const SheetList& sheets) {
  StringSink sink;
  Result<JsonWritten> written = book_to_json(sheets, sink);
  if (!written.ok()) return written.error();
  sink.text.resize(written->size);
  return JsonString{std::move(sink.text), *written};
}

}  // namespace workbook

#endif  // QUORVEL_TESTS_NATIVE_SUPPORT_H_
