/*
 * Sorts cell entries by key with a least-significant-digit radix sort, kDigitBits bits per pass,
 * moving the entries back and forth between the caller's array and scratch.
 */
#include "workbook/json/json_cell_order.h"

#include <bit>
#include <utility>

namespace workbook::internal {

CellEntry* sort_entries(CellEntry* entries, CellEntry* scratch, std::size_t n,
                        std::uint64_t max_key) {
  const int digits =
      (static_cast<int>(std::bit_width(max_key)) + kDigitBits - 1) / kDigitBits;
  CellEntry* from = entries;
  CellEntry* to = scratch;
  std::vector<std::size_t> count(kDigits);
  for (int d = 0; d < digits; ++d) {
    const int shift = d * kDigitBits;
    std::fill(count.begin(), count.end(), std::size_t{0});
    for (std::size_t i = 0; i < n; ++i) {
      ++count[(from[i].key >> shift) & (kDigits - 1)];
    }
    if (count[(from[0].key >> shift) & (kDigits - 1)] == n) continue;
    std::size_t sum = 0;
    // Turns the counts into start positions: counts 2, 0, 3 become 0, 2, 2.
    for (std::size_t& c : count) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i) {
      const CellEntry e = from[i];
      to[count[(e.key >> shift) & (kDigits - 1)]++] = e;
    }
    std::swap(from, to);
  }
  // The array the last pass filled holds the sorted entries, so the caller must use this pointer.
  return from;
}

}  // namespace workbook::internal
