// The JSON writer's output (json.h): the caller's memory it writes into
// (JsonSink) and what it left there (JsonWritten).
#ifndef QUORVEL_WORKBOOK_JSON_JSON_TEXT_H_
#define QUORVEL_WORKBOOK_JSON_JSON_TEXT_H_

#include <cstddef>

namespace workbook {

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
