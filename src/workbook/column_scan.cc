#include "workbook/column_scan.h"

#include "workbook/fork_gate.h"
#include "workbook/shared.h"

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

bool SheetSearchCache::note_search(const MapState& state,
                                   std::uint64_t writes) const {
  // Distinct states clash only by chance (the counts go up one by one, and
  // the seed is spread over every bit).
  const std::uint64_t seen = (state.seed ^ (state.changes * 0x9e3779b97f4a7c15ULL)) ^
                             (writes * 0xc2b2ae3d27d4eb4fULL);
  return seen_.exchange(seen, std::memory_order_relaxed) == seen;
}

SheetColumn current_column(const Sheet& sheet) {
  const SheetSearchCache& cache = sheet.cache.get<SheetSearchCache>();
  SheetColumn out{cache, MapState::of(sheet.cells.map), cache.column()};
  if (out.column && !out.column->current(out.state)) {
    cache.drop_column(out.column.get());
    out.column.reset();
  }
  return out;
}

bool worth_building(const SheetColumn& sc) {
  return sc.cache.note_search(
      sc.state, internal::cell_writes.load(std::memory_order_acquire));
}

}  // namespace workbook::internal
