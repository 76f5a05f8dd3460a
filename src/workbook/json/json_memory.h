// Sizes for the JSON writer's text (json_output.h): the text, in the caller's
// memory, is prefaulted from kMappingSize on, a few MiB per call ahead of
// the writing instead of one trap per page.
//
// Internal to the JSON writer.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_MEMORY_H_
#define QUORVEL_WORKBOOK_JSON_JSON_MEMORY_H_

#include <cstddef>
#include <limits>

#include "workbook/system/memory.h"

namespace workbook::internal {

// The size from which the text's memory is prefaulted, and the step it is
// prefaulted by.
inline constexpr std::size_t kMappingSize = kLargeBlock;
inline constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// The longest text a std::string may hold: the limit of every JSON text.
std::size_t max_text_size();

// a + b, or the largest size when that overflows (room() then refuses it).
inline std::size_t add_sizes(std::size_t a, std::size_t b) {
  return b > kMaxSize - a ? kMaxSize : a + b;
}

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_JSON_JSON_MEMORY_H_
