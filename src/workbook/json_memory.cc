/*
 * Allocates memory for the JSON writer: from the heap, or as anonymous mappings rounded to whole
 * units when mappings are enabled, with pages populated ahead of use. Mapped memory must go back
 * through munmap, and heap memory through free.
 */
#include "workbook/json_memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace workbook::internal {

std::size_t max_text_size() {
  static const std::size_t size = std::string().max_size();
  return size;
}

std::size_t whole_mapping_units(std::size_t bytes) {
  // Refuses a size whose rounding up would wrap past the largest size_t.
  if (bytes > kMaxSize - (kMappingSize - 1)) throw std::bad_alloc();
  return (bytes + kMappingSize - 1) & ~(kMappingSize - 1);
}

#if QUORVEL_JSON_MAPPINGS

void* map_memory(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}
#endif

void prefault(char* begin, char* end) {
#if QUORVEL_JSON_MAPPINGS && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  // Only whole pages inside the range are populated: begin rounds up and end rounds down, so a
  // range within a single page does nothing.
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) &
                     ~(kPage - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kPage - 1);
  if (first >= last) return;
  // Interrupted or briefly refused: a few more tries, then the pages fault
  // as they are written. Unsupported (EINVAL on older kernels): the same.
  for (int tries = 0; tries < 4; ++tries) {
    if (madvise(reinterpret_cast<void*>(first), last - first,
                MADV_POPULATE_WRITE) == 0) {
      return;
    }
    // Out of memory becomes bad_alloc; any other error leaves the pages to fault in as they are
    // written.
    if (errno == ENOMEM) throw std::bad_alloc();
    if (errno != EINTR && errno != EAGAIN) return;
  }
#else
  (void)begin;
  (void)end;
#endif
}

void* Block::get(std::size_t bytes, bool zeroed) {
  release();
#if QUORVEL_JSON_MAPPINGS
  if (bytes >= kMappingSize) {
    bytes_ = whole_mapping_units(bytes);
    p_ = map_memory(bytes_);
    mapped_ = true;
    // Only the bytes asked for are prefaulted, not the rounded-up length.
    prefault(static_cast<char*>(p_), static_cast<char*>(p_) + bytes);
    return p_;  // fresh pages are zero
  }
#endif
  // malloc(0) may return null, which would read as failure, so at least one byte is asked for.
  if (bytes == 0) bytes = 1;
  p_ = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (p_ == nullptr) throw std::bad_alloc();
  return p_;
}

void Block::release() {
  if (p_ == nullptr) return;
#if QUORVEL_JSON_MAPPINGS
  if (mapped_) {
    munmap(p_, bytes_);
    p_ = nullptr;
    mapped_ = false;
    return;
  }
#endif
  std::free(p_);
  p_ = nullptr;
}

void free_text(char* data, std::size_t capacity, bool mapped) {
  if (data == nullptr) return;
#if QUORVEL_JSON_MAPPINGS
  if (mapped) {
    munmap(data, capacity);
    return;
  }
#endif
  (void)capacity;
  (void)mapped;
  std::free(data);
}

}  // namespace workbook::internal
