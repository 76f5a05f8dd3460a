// The growing buffer the JSON writer (json.cc) fills: the memory of a
// JsonSink (json_text.h), which stays the sink's.
//
// Writers ask room(n) for at most n bytes, store through the pointer it
// returns and hand the end back to commit(); room() is a compare on the
// fast path, and growing (the sink's resize(), then prefaulting a few MiB
// at a time, json_memory.h) happens behind it. Running out of memory is
// std::bad_alloc, a text past max_text_size() std::length_error.
//
//   JsonOutput out(sink);
//   char* p = out.room(5);
//   out.commit(put(p, "null"));  // json_put.h
//   JsonWritten written = out.finish();
//
// Not thread-safe: one writer fills one buffer.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_OUTPUT_H_
#define QUORVEL_WORKBOOK_JSON_JSON_OUTPUT_H_

#include <cstddef>
#include <cstdint>

#include "workbook/json/json_put.h"
#include "workbook/json/json_text.h"

namespace workbook {

class JsonOutput {
 public:
  // An empty text in the sink's memory, starting small; whatever the sink's
  // resize() throws.
  explicit JsonOutput(JsonSink& sink);
  JsonOutput(const JsonOutput&) = delete;
  JsonOutput& operator=(const JsonOutput&) = delete;

  char* room(std::size_t n) {
    if (ready_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void commit(char* end) { size_ = static_cast<std::size_t>(end - data_); }

  // The bytes of every text written are tallied here (json_put.h): the high
  // bits of seen tell whether the text stayed ASCII.
  internal::TextTally& tally() { return tally_; }
  std::uint64_t& seen() { return tally_.seen; }

  // The size and tally of the text left in the sink's memory.
  JsonWritten finish() const {
    return JsonWritten{size_, (tally_.seen & internal::kHighBits) == 0,
                       tally_.continuations, tally_.widest_lead};
  }

 private:
  void grow(std::size_t n);
  // Faults in the memory ahead of the writing, a few MiB at a time, up to
  // need bytes at least. Keeps size_ <= ready_ <= capacity_.
  void prefault_to(std::size_t need);

  JsonSink* sink_;  // whose memory data_ points to

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // The end of the memory room() hands out without calling grow(): the
  // capacity, or for a large one the part faulted in so far.
  std::size_t ready_ = 0;
  internal::TextTally tally_;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_JSON_JSON_OUTPUT_H_
