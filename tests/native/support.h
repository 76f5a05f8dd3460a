// Helpers the native tests and the benches share: ways into the library
// that production code has no use for.
#ifndef QUORVEL_TESTS_NATIVE_SUPPORT_H_
#define QUORVEL_TESTS_NATIVE_SUPPORT_H_

#include <cstddef>
#include <new>
#include <string>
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
