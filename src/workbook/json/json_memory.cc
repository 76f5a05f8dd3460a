/*
 * Caches the largest size a std::string can hold, asked only once.
 */
#include "workbook/json/json_memory.h"

#include <string>

namespace workbook::internal {

std::size_t max_text_size() {
  static const std::size_t size = std::string().max_size();
  return size;
}

}  // namespace workbook::internal
