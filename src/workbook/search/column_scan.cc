#include "workbook/search/column_scan.h"

#include <new>

#include "workbook/system/fork_gate.h"

namespace workbook::internal {

std::shared_ptr<const TextColumn> SheetSearchCache::column() const {
  // A fork waits for the copy (fork_gate.h), so no child inherits the lock
  // held.
  ForkPass pass;
  std::lock_guard<std::mutex> lock(column_mu_);
  return column_;
}

void SheetSearchCache::set_column(
    std::shared_ptr<const TextColumn> column) const {
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(column_mu_);
    column_.swap(column);
  }
  // The replaced column, if this was its last handle, is freed here,
  // outside the lock.
}

void SheetSearchCache::drop_column(const TextColumn* stale) const {
  std::shared_ptr<const TextColumn> gone;
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(column_mu_);
    if (column_.get() == stale) gone.swap(column_);
  }
}

bool SheetSearchCache::note_search(std::uint64_t seen) const {
  return seen_.exchange(seen, std::memory_order_relaxed) == seen;
}

void SheetSearchCache::note_failed_build(std::uint64_t seen) const {
  failed_.store(seen, std::memory_order_relaxed);
}

bool SheetSearchCache::build_failed(std::uint64_t seen) const {
  return failed_.load(std::memory_order_relaxed) == seen;
}

std::uint64_t SheetColumn::seen() const {
  // Distinct states clash only by chance: the counts go up one by one, and
  // the seed is spread over every bit. Never 0, the caches' "nothing yet".
  const std::uint64_t v = (state.seed ^ (state.changes * 0x9e3779b97f4a7c15ULL)) ^
                          (writes * 0xc2b2ae3d27d4eb4fULL);
  return v == 0 ? 1 : v;
}

SheetColumn current_column(const Sheet& sheet) {
  SheetColumn out;
  // Read before any cell (the protocol of CellGroup).
  out.writes = sheet.group->writes();
  out.state = MapState::of(sheet.cells.map);
  try {
    out.cache = &sheet.cache.get<SheetSearchCache>();
  } catch (const std::bad_alloc&) {
    return out;  // no cache: the search reads the cells
  }
  out.column = out.cache->column();
  if (out.column && !out.column->current(out.state, out.writes)) {
    out.cache->drop_column(out.column.get());
    out.column.reset();
  }
  return out;
}

bool worth_building(const SheetColumn& sc) {
  if (sc.cache == nullptr) return false;
  const std::uint64_t seen = sc.seen();
  return sc.cache->note_search(seen) && !sc.cache->build_failed(seen);
}

}  // namespace workbook::internal
