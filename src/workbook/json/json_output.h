// The growing buffer the JSON writer (json.cc) fills, which becomes the
// finished JsonText (json_text.h).
//
// Writers ask room(n) for at most n bytes, store through the pointer it
// returns and hand the end back to commit(); room() is a compare on the
// fast path, and growing (heap block, then a mapping that moves its pages,
// json_memory.h) happens behind it. Running out of memory is
// std::bad_alloc, a text past max_text_size() std::length_error.
//
//   JsonOutput out;
//   char* p = out.room(5);
//   out.commit(put(p, "null"));  // json_put.h
//   JsonText text = out.finish();
//
// Given a JsonSink (json_text.h), it writes into the sink's memory instead
// and finishes with finish_in_sink(); the memory stays the sink's.
//
// Not thread-safe: one writer fills one buffer.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_OUTPUT_H_
#define QUORVEL_WORKBOOK_JSON_JSON_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "workbook/json/json_put.h"
#include "workbook/json/json_text.h"

namespace workbook {

class JsonOutput {
 public:
  // An empty text in a small heap block; std::bad_alloc without one.
  JsonOutput();
  // An empty text in the sink's memory, starting as small.
  explicit JsonOutput(JsonSink& sink);
  JsonOutput(const JsonOutput&) = delete;
  JsonOutput& operator=(const JsonOutput&) = delete;
  ~JsonOutput();

  char* room(std::size_t n) {
    if (ready_ - text_.size_ < n) grow(n);
    return text_.data_ + text_.size_;
  }
  void commit(char* end) {
    text_.size_ = static_cast<std::size_t>(end - text_.data_);
  }

  // The bytes of every text written are tallied here (json_put.h): the high
  // bits of seen tell whether the text stayed ASCII.
  internal::TextTally& tally() { return tally_; }
  std::uint64_t& seen() { return tally_.seen; }

  JsonText finish() {
    text_.ascii_ = (tally_.seen & internal::kHighBits) == 0;
    return std::move(text_);
  }
  // The size and tally of the text left in the sink's memory.
  JsonWritten finish_in_sink() const {
    return JsonWritten{text_.size_, (tally_.seen & internal::kHighBits) == 0,
                       tally_.continuations, tally_.widest_lead};
  }

 private:
  void grow(std::size_t n);
  // Faults in the memory ahead of the writing, a few MiB at a time, up to
  // need bytes at least. Keeps size <= ready_ <= capacity.
  void prefault_to(std::size_t need);

  JsonSink* sink_ = nullptr;  // whose memory text_ points to, if anyone's

  JsonText text_;
  // The end of the memory room() hands out without calling grow(): the
  // capacity, or for a mapping the part faulted in so far.
  std::size_t ready_ = 0;
  internal::TextTally tally_;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_JSON_JSON_OUTPUT_H_
