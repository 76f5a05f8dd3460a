// The JSON writer's results (json.h): a finished text in memory of its own
// (JsonText), or the caller's memory it writes into (JsonSink) and what it
// left there (JsonWritten). The writer's buffer (json_output.h) fills them.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_TEXT_H_
#define QUORVEL_WORKBOOK_JSON_JSON_TEXT_H_

#include <cstddef>
#include <string_view>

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

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_JSON_JSON_TEXT_H_
