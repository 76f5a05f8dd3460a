#include "workbook/json/json_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "workbook/json/json_memory.h"

namespace workbook {

using internal::kMappingSize;
using internal::max_text_size;
using internal::whole_mapping_units;

namespace {

constexpr std::size_t kInitialCapacity = 128;

}  // namespace

JsonText::JsonText(JsonText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      ascii_(std::exchange(other.ascii_, true)) {}

JsonText& JsonText::operator=(JsonText&& other) noexcept {
  if (this != &other) {
    internal::free_text(data_, capacity_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    ascii_ = std::exchange(other.ascii_, true);
  }
  return *this;
}

JsonText::~JsonText() { internal::free_text(data_, capacity_, mapped_); }

void JsonText::copy_to(char* dest) const {
  if (size_ >= kMappingSize) prefault(dest, dest + size_);
  if (size_ != 0) std::memcpy(dest, data_, size_);
}

JsonOutput::JsonOutput(JsonSink& sink) : sink_(&sink) {
  text_.data_ = sink.resize(0, kInitialCapacity);
  text_.capacity_ = kInitialCapacity;
  ready_ = kInitialCapacity;
}

JsonOutput::~JsonOutput() {
  if (sink_ != nullptr) text_.data_ = nullptr;  // the sink's to free
}

void JsonOutput::prefault_to(std::size_t need) {
  // REQUIRES: capacity >= kMappingSize. A sink's capacity need not be whole
  // units: the end never passes it.
  std::size_t end = text_.capacity_;
  if (need <= end - kMappingSize) {
    end = std::min(end, whole_mapping_units(need) + kMappingSize);
  }
  prefault(text_.data_ + ready_, text_.data_ + end);
  ready_ = end;
}

JsonOutput::JsonOutput() {
  text_.data_ = static_cast<char*>(std::malloc(kInitialCapacity));
  if (text_.data_ == nullptr) throw std::bad_alloc();
  text_.capacity_ = kInitialCapacity;
  ready_ = kInitialCapacity;
}

void JsonOutput::grow(std::size_t n) {
  const std::size_t size = text_.size_;
  if (n > max_text_size() - size) throw std::length_error("text too long");
  const std::size_t want = size + n;
  // Memory of its own is faulted in a piece at a time once it is large.
  if ((text_.mapped_ || (sink_ != nullptr && ready_ < text_.capacity_)) &&
      want <= text_.capacity_) {
    prefault_to(want);
    return;
  }
  std::size_t capacity = text_.capacity_ <= max_text_size() / 2
                             ? text_.capacity_ * 2
                             : max_text_size();
  if (capacity < want) capacity = want;
  if (sink_ != nullptr) {
    text_.data_ = sink_->resize(size, capacity);
    text_.capacity_ = capacity;
    if (capacity < kMappingSize) {
      ready_ = capacity;
    } else {
      // Whatever was written is in memory; the rest may not be.
      ready_ = size;
      prefault_to(want);
    }
    return;
  }
#if QUORVEL_JSON_MAPPINGS
  if (capacity >= kMappingSize) {
    capacity = whole_mapping_units(capacity);
    if (text_.mapped_) {
      text_.data_ = static_cast<char*>(
          remap(text_.data_, text_.capacity_, capacity));
    } else {
      auto* p = static_cast<char*>(map(capacity));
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

}  // namespace workbook
