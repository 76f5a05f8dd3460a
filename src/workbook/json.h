// The JSON text of a workbook: compact, keys in a fixed order, absent
// optional fields left out, cells in sorted key order.
//
//   book_to_json({})  -> {"sheets":[]}
//
// Performance: one sheet of a million cells is about 60 MB of text. The text
// is built in a buffer of its own (JsonText); a large one is a mapping that
// grows without copying, so hand the text on from there rather than through
// a std::string. A caller that wants the text in memory of its own kind
// passes a JsonSink, which the writer fills directly (the binding writes
// into the str it returns, sparing a second buffer and a copy).
#ifndef QUORVEL_WORKBOOK_JSON_H_
#define QUORVEL_WORKBOOK_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "workbook/error.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// A finished JSON text in memory of its own. Move-only; not thread-safe
// beyond what a const std::string_view is.
class JsonText {
 public:
  JsonText() = default;
  JsonText(JsonText&& other) noexcept;
  JsonText& operator=(JsonText&& other) noexcept;
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;
  ~JsonText();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }
  // Whether every byte is below 0x80, so that the text is also ASCII text.
  bool ascii() const { return ascii_; }

  // Copies the text to dest, which has room for size() bytes. A large
  // destination is faulted in with one call first instead of page by page;
  // throws std::bad_alloc when the system has no memory for its pages.
  void copy_to(char* dest) const;

 private:
  friend class JsonOutput;  // the buffer the writer fills

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // a mapping of its own rather than a heap block
  bool ascii_ = true;
};

// Memory of the caller's that the writer fills: grown by resize() as the text
// grows, handed back to the caller as it stands when the writer returns
// (also after a failure). The writer never frees it.
class JsonSink {
 public:
  // Memory of at least `capacity` bytes, the first `used` of which hold the
  // bytes of the memory the previous call returned. Throws std::bad_alloc
  // when there is none; the previous memory then stays as it was.
  virtual char* resize(std::size_t used, std::size_t capacity) = 0;

 protected:
  ~JsonSink() = default;
};

// What a writer left in a JsonSink: the text's size, whether every byte is
// below 0x80, and else its count of UTF-8 continuation bytes (0x80 to 0xBF)
// and its largest byte from 0xC0 on (0 when none), which give the text's
// length in characters and its widest character's width.
struct JsonWritten {
  std::size_t size = 0;
  bool ascii = true;
  std::size_t continuations = 0;
  unsigned widest_lead = 0;
};

// Takes each sheet's, cell's and comment's read lock itself, one at a time.
// Fails with "Failed to convert in JSON: " + the writer's description.
// REQUIRES: the book's read lock is held.
Result<JsonText> book_to_json(const SheetList& sheets);
// The same text, written into sink's memory.
Result<JsonWritten> book_to_json(const SheetList& sheets, JsonSink& sink);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_JSON_H_
