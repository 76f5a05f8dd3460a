// Memory for the JSON writer (json.cc): its ordering arrays are made as
// mappings of their own from kMappingSize bytes on, and its text, in the
// caller's memory, is prefaulted from that size on. A fresh mapping needs no
// zeroing of ours, and pages are faulted in a few MiB per call ahead of the
// writing instead of one trap per page. Neither asks for huge pages: that
// saved a quarter of the time of repeated exports, but made the first export
// in a process about three times slower (the kernel compacts memory to find
// them).
//
// Internal to the JSON writer; not thread-safe beyond what each object says.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_MEMORY_H_
#define QUORVEL_WORKBOOK_JSON_JSON_MEMORY_H_

#include <cstddef>
#include <limits>

#include "workbook/system/memory.h"

namespace workbook::internal {

// Arrays from this size on are mappings of their own, sized in whole
// multiples of it: the size from which memory is prefaulted too, and the
// step the text's memory is prefaulted by.
inline constexpr std::size_t kMappingSize = kLargeBlock;
inline constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// The longest text a std::string may hold: the limit of every JSON text.
std::size_t max_text_size();

// a + b, or the largest size when that overflows (room() then refuses it).
inline std::size_t add_sizes(std::size_t a, std::size_t b) {
  return b > kMaxSize - a ? kMaxSize : a + b;
}

// bytes rounded up to whole kMappingSize units; std::bad_alloc on overflow.
std::size_t whole_mapping_units(std::size_t bytes);

// A temporary array of trivial values: a mapping from kMappingSize bytes on,
// a heap block below that.
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { release(); }

  void* allocate(std::size_t bytes) { return get(bytes, false); }
  void* allocate_zeroed(std::size_t bytes) { return get(bytes, true); }

 private:
  void* get(std::size_t bytes, bool zeroed);
  void release();

  void* p_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_JSON_JSON_MEMORY_H_
