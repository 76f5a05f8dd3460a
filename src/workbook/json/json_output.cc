#include "workbook/json/json_output.h"

#include <algorithm>
#include <stdexcept>

#include "workbook/json/json_memory.h"

namespace workbook {

using internal::kMappingSize;
using internal::max_text_size;

namespace {

constexpr std::size_t kInitialCapacity = 128;

}  // namespace

JsonOutput::JsonOutput(JsonSink& sink) : sink_(&sink) {
  data_ = sink.resize(0, kInitialCapacity);
  capacity_ = kInitialCapacity;
  ready_ = kInitialCapacity;
}

void JsonOutput::prefault_to(std::size_t need) {
  // REQUIRES: capacity_ >= kMappingSize. The capacity need not be whole
  // units: the end never passes it.
  std::size_t end = capacity_;
  if (need <= end - kMappingSize) {
    end = std::min(end, whole_large_blocks(need) + kMappingSize);
  }
  prefault(data_ + ready_, data_ + end);
  ready_ = end;
}

void JsonOutput::grow(std::size_t n) {
  const std::size_t size = size_;
  if (n > max_text_size() - size) throw std::length_error("text too long");
  const std::size_t want = size + n;
  // Large memory is faulted in a piece at a time.
  if (ready_ < capacity_ && want <= capacity_) {
    prefault_to(want);
    return;
  }
  std::size_t capacity =
      capacity_ <= max_text_size() / 2 ? capacity_ * 2 : max_text_size();
  if (capacity < want) capacity = want;
  data_ = sink_->resize(size, capacity);
  capacity_ = capacity;
  if (capacity < kMappingSize) {
    ready_ = capacity;
  } else {
    // Whatever was written is in memory; the rest may not be.
    ready_ = size;
    prefault_to(want);
  }
}

}  // namespace workbook
