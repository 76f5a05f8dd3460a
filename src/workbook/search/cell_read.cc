/*
 * Gives each thread its own reusable text buffer, releasing it once its capacity exceeds 1 MiB (1
 * << 20 bytes).
 */
#include "workbook/search/cell_read.h"

#include "workbook/system/thread_slot.h"

namespace workbook::internal {

std::string& scratch_text() {
  static auto& slot = *new ThreadSlot<std::string>;
  std::string& buf = slot.get();
  // Swapping with an empty string frees the memory, whereas clear() would keep the capacity.
  if (buf.capacity() > (std::size_t{1} << 20)) std::string().swap(buf);
  return buf;
}

}  // namespace workbook::internal
