#include "workbook/json/json_memory.h"

#include <cstdlib>
#include <new>
#include <string>

namespace workbook::internal {

std::size_t max_text_size() {
  static const std::size_t size = std::string().max_size();
  return size;
}

std::size_t whole_mapping_units(std::size_t bytes) {
  if (bytes > kMaxSize - (kMappingSize - 1)) throw std::bad_alloc();
  return (bytes + kMappingSize - 1) & ~(kMappingSize - 1);
}

void* Block::get(std::size_t bytes, bool zeroed) {
  release();
  if (bytes >= kMappingSize) {
    bytes_ = whole_mapping_units(bytes);
    p_ = map(bytes_);
    mapped_ = true;
    prefault(static_cast<char*>(p_), static_cast<char*>(p_) + bytes);
    return p_;  // fresh pages are zero
  }
  if (bytes == 0) bytes = 1;
  p_ = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (p_ == nullptr) throw std::bad_alloc();
  return p_;
}

void Block::release() {
  if (p_ == nullptr) return;
  if (mapped_) {
    unmap(p_, bytes_);
    p_ = nullptr;
    mapped_ = false;
    return;
  }
  std::free(p_);
  p_ = nullptr;
}

}  // namespace workbook::internal
