// Internal to the text columns (text_column.h): the mappings of dropped
// columns, kept a moment for the next column to reuse, then unmapped off
// the caller's thread.
//
// Why: a search that finds a sheet's column stale drops it, and the first
// search after a change reads the cells, as it did before there were
// columns. Unmapping a dropped column of a million cells (some four thousand
// pages, half a microsecond each) on that search's thread made it slower
// than the same search without columns; and the next column, built by the
// search after it, faults the same number of fresh pages in again (about
// two microseconds each). Kept, the dropped column's pages cost neither: the
// next column of about the same size writes its chunks into them.
//
// Bound: a kept mapping is unmapped kKeepFor after it was kept, unless a
// column took it first, by a releaser thread that exists only while
// mappings are kept. So a sheet that is never searched again holds no
// dropped column for longer than that. Where no thread can be started, the
// caller unmaps at once, as it did before.
//
// Safe for use from any thread. Each call takes the lock inside a ForkPass
// (fork_gate.h), so a fork never leaves it held; a child of a fork has no
// releaser thread and unmaps its copies of the kept mappings at once. A
// batch that the parent's releaser was unmapping at the fork stays mapped
// in the child.
//
// REQUIRES of every caller: it is not inside a ForkPass (a fork waiting for
// that pass would keep the call waiting too).
//
//   std::vector<SpareMapping> maps = {{start, size}};
//   keep_spare_mappings(maps);              // maps is left empty
//   SpareMapping m = take_spare_mapping(n); // m.start == nullptr: none fits
#ifndef QUORVEL_WORKBOOK_SPARE_MAPPINGS_H_
#define QUORVEL_WORKBOOK_SPARE_MAPPINGS_H_

#include <chrono>
#include <cstddef>
#include <vector>

namespace workbook::internal {

// A mapping made with mmap: its start, and its size in whole pages.
struct SpareMapping {
  char* start = nullptr;
  std::size_t size = 0;
};

inline constexpr std::chrono::milliseconds kKeepFor{1000};

// Takes over maps (leaving the vector empty), to be taken again or unmapped
// kKeepFor from now.
void keep_spare_mappings(std::vector<SpareMapping>& maps) noexcept;

// A kept mapping of at least size bytes and not much more (so that a small
// block does not hold a large one's pages), now the caller's; or one with a
// null start when none fits. Its pages hold what their last user wrote.
SpareMapping take_spare_mapping(std::size_t size) noexcept;

// Unmaps maps now, on the calling thread (leaving the vector empty): for
// mappings too small to be worth keeping.
void unmap_mappings(std::vector<SpareMapping>& maps) noexcept;

// Unmaps every kept mapping now, on the calling thread: for a caller that
// could not map memory, whose address space the kept mappings may fill.
void release_spare_mappings() noexcept;

// The bytes kept now. For tests.
std::size_t spare_mapping_bytes();

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_SPARE_MAPPINGS_H_
