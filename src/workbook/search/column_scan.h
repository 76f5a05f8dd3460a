// Internal to the sheet searches (search.cc): a search over a sheet's
// cells that reads the sheet's text column (text_column.h) instead of each
// cell under its lock, building the column when worth_building says so and
// falling back on the locked cell test when there is none (or it grew too
// big). The results are those of the locked test over the map's slots.
//
// A column scan's piece(chunk, a, b, on_hit) tests texts a to b - 1 of a
// chunk in order and calls on_hit(i) for each that qualifies; it returns
// true as soon as on_hit does (a first search stops there). ColumnPattern
// (needle.h) is one; search.cc's ColumnEqual another.
//
//   std::vector<CellRef> hits = pool::joined(
//       sheet_collect(sheet, ColumnEqual(value), EqualScan(value)));
#ifndef QUORVEL_WORKBOOK_SEARCH_COLUMN_SCAN_H_
#define QUORVEL_WORKBOOK_SEARCH_COLUMN_SCAN_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "workbook/search/scan_loop.h"
#include "workbook/search/text_column.h"
#include "workbook/structs/sheet.h"
#include "workbook/system/pool.h"

namespace workbook::internal {

// The searches' cache of one sheet, kept in its CacheSlot: the text column,
// the mappings of dropped columns, and what the last searches found. Safe
// for concurrent use by the sheet's readers.
class SheetSearchCache final : public CacheEntry {
 public:
  // Throws std::bad_alloc.
  SheetSearchCache() : spares_(std::make_shared<SpareBlocks>()) {}

  // The cached column, or nullptr. It may be stale: its user checks it
  // (TextColumn::current). Columns are immutable; a handle keeps one alive
  // while a search reads it, whoever replaces or drops the cached one.
  std::shared_ptr<const TextColumn> column() const;
  // Caches column in place of the cached one.
  void set_column(std::shared_ptr<const TextColumn> column) const;
  // Drops the cached column if it is still `stale`, so that its memory
  // goes to the spares as soon as the searches holding it end.
  void drop_column(const TextColumn* stale) const;

  // Where the sheet's columns take their mappings from and leave them.
  const std::shared_ptr<SpareBlocks>& spares() const { return spares_; }

  // Notes that a search found the sheet as `seen` says; true when the
  // search noted before this one found it so too (nothing changed in
  // between).
  bool note_search(std::uint64_t seen) const;
  // Notes that a column of the sheet as `seen` says could not be built, so
  // that no search tries again until the sheet changes; and asks whether
  // one failed so.
  void note_failed_build(std::uint64_t seen) const;
  bool build_failed(std::uint64_t seen) const;

 private:
  // Taken and replaced under column_mu_, which is held for a handle's copy
  // only (never for a build).
  mutable std::mutex column_mu_;
  mutable std::shared_ptr<const TextColumn> column_;
  const std::shared_ptr<SpareBlocks> spares_;
  // What note_search saw last and where a build failed last, each the
  // sheet's state as one value (SheetColumn::seen): a clash between two
  // states only builds a column one search early, or one search late.
  mutable std::atomic<std::uint64_t> seen_{0};
  mutable std::atomic<std::uint64_t> failed_{0};
};

// What a sheet search knows of the sheet's caches: the map's state, the
// cell group's write count, the cache (nullptr when there was no memory
// for it) and its column when that is current (else nullptr; a stale one
// is dropped, so that its memory goes).
struct SheetColumn {
  const SheetSearchCache* cache = nullptr;
  MapState state;
  std::uint64_t writes = 0;
  std::shared_ptr<const TextColumn> column;

  // The map's state and the write count as one value.
  std::uint64_t seen() const;
};

SheetColumn current_column(const Sheet& sheet);

// Whether a search without a current column should build one: building
// costs about two searches over the cells, so it pays only on a sheet that
// is searched again unchanged. The first search after a change reads the
// cells; the next one, if nothing changed, builds the column that the later
// ones read. A sheet whose column could not be built gets none until it
// changes.
bool worth_building(const SheetColumn& sc);

// A column of the sheet's map built on the pool, each chunk handed to
// each(c, column, out) right after it is built (while its texts are in
// cache), out being the piece's results; cached when no cell was written
// meanwhile. nullptr, with what each() gave dropped, when it cannot be
// built (texts past 32-bit offsets, or no memory): the search then reads
// the cells, and the sheet gets no column until it changes.
template <typename T, typename Each>
std::shared_ptr<const TextColumn> build_column(
    const Sheet& sheet, const SheetColumn& sc,
    std::vector<std::vector<T>>& pieces, Each&& each) {
  const CellHashMap& map = sheet.cells.map;
  std::shared_ptr<TextColumn> fresh;
  try {
    fresh = std::make_shared<TextColumn>(map.slot_count(), sc.state,
                                         sc.writes, sc.cache->spares());
  } catch (const std::bad_alloc&) {
    sc.cache->note_failed_build(sc.seen());
    return nullptr;
  }
  std::atomic<bool> failed{false};
  pieces = pool::filter_pieces<T>(
      fresh->chunk_count(),
      [&](std::size_t lo, std::size_t hi, std::vector<T>& out) {
        for (std::size_t c = lo; c < hi; ++c) {
          if (failed.load(std::memory_order_relaxed)) return;
          if (!fresh->build_chunk(c, map)) {
            failed.store(true, std::memory_order_relaxed);
            return;
          }
          each(c, *fresh, out);
        }
      });
  if (failed.load()) {
    pieces.clear();
    sc.cache->note_failed_build(sc.seen());
    return nullptr;
  }
  if (fresh->current(sc.state, sheet.group->writes())) {
    sc.cache->set_column(fresh);
  }
  // What this build left of the dropped columns' mappings goes now.
  sc.cache->spares()->release();
  return fresh;
}

// Runs piece over the texts of the column whose slots lie in [lo, hi),
// chunk by chunk, calling on_hit(slot) for each hit; true when on_hit
// stopped it.
template <typename Piece, typename OnHit>
bool scan_column(const TextColumn& column, Piece& piece, std::size_t lo,
                 std::size_t hi, OnHit&& on_hit) {
  constexpr std::size_t kSpan = TextColumn::kChunkSlots;
  while (lo < hi) {
    const std::size_t c = lo / kSpan;
    const std::size_t base = c * kSpan;
    const std::size_t stop = std::min(hi, base + kSpan);
    const TextColumn::Chunk& chunk = column.chunk(c);
    // A whole chunk needs no search for its ends: most ranges cover many.
    const std::size_t a = lo == base ? 0 : chunk.text_at(lo - base);
    const std::size_t b = stop == base + kSpan || stop == column.slots()
                              ? chunk.cells
                              : chunk.text_at(stop - base);
    if (piece(chunk, a, b, [&](std::size_t i) {
          return on_hit(base + chunk.slots[i]);
        })) {
      return true;
    }
    lo = stop;
  }
  return false;
}

// Runs piece over the texts of chunk c of the column, calling on_hit(slot)
// for each hit; true when on_hit stopped it. The searches over a current
// column hand the pool whole chunks: a piece that ended inside a chunk
// would look its ends up among the chunk's slot offsets, a binary search
// over memory not yet in cache.
template <typename Piece, typename OnHit>
bool scan_chunk(const TextColumn& column, Piece& piece, std::size_t c,
                OnHit&& on_hit) {
  const std::size_t base = c * TextColumn::kChunkSlots;
  return scan_column(column, piece, base,
                     std::min(column.slots(), base + TextColumn::kChunkSlots),
                     on_hit);
}

// Every cell of the sheet that qualifies, in map order, read from the
// column, piece by piece (pool::filter_pieces). A search that builds the
// column scans each chunk right after it is built (while its texts are in
// cache), and caches the column when no cell was written meanwhile.
// `locked` is the same test on the cells themselves.
template <typename ColumnScan, typename LockedScan>
std::vector<std::vector<CellRef>> sheet_collect(const Sheet& sheet,
                                                const ColumnScan& scan,
                                                const LockedScan& locked) {
  const CellHashMap& map = sheet.cells.map;
  SheetColumn sc = current_column(sheet);
  auto on_cells = [&] {
    std::vector<std::vector<CellRef>> one;
    one.push_back(collect_owned(SlotSeq{map}, locked));
    return one;
  };
  if (!sc.column && !worth_building(sc)) return on_cells();
  // The hits of a piece are noted first and their handles taken after, with
  // the slots and then the cells asked for ahead: each handle is read from
  // its slot and writes its scattered cell.
  auto keep = [](std::vector<std::size_t>& at) {
    return [&at](std::size_t k) {
      at.push_back(k);
      return false;
    };
  };
  auto take = [&](std::vector<std::size_t>& at, std::vector<CellRef>& out) {
    out.reserve(out.size() + at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (i + 2 * kAhead < at.size()) {
        __builtin_prefetch(&map.slot(at[i + 2 * kAhead]));
      }
      if (i + kAhead < at.size()) {
        __builtin_prefetch(map.slot(at[i + kAhead]).second.get(), 1);
      }
      out.push_back(map.slot(at[i]).second);
    }
    at.clear();
  };
  // The hits of the column's chunks [lo, hi), appended to out.
  auto scan_chunks = [&](const TextColumn& column, std::size_t lo,
                         std::size_t hi, std::vector<CellRef>& out) {
    auto piece = scan.piece();
    std::vector<std::size_t> at;
    for (std::size_t c = lo; c < hi; ++c) {
      scan_chunk(column, piece, c, keep(at));
    }
    take(at, out);
  };
  if (sc.column) {
    return pool::filter_pieces<CellRef>(
        sc.column->chunk_count(),
        [&](std::size_t lo, std::size_t hi, std::vector<CellRef>& out) {
          scan_chunks(*sc.column, lo, hi, out);
        });
  }
  std::vector<std::vector<CellRef>> hits;
  auto built = build_column<CellRef>(
      sheet, sc, hits,
      [&](std::size_t c, const TextColumn& column, std::vector<CellRef>& out) {
        scan_chunks(column, c, c + 1, out);
      });
  return built ? std::move(hits) : on_cells();
}

// The first cell of the sheet that qualifies, read from a current column
// (built first when worth_building); without one, from the cells
// themselves, stopping early.
template <typename ColumnScan, typename LockedScan>
CellRef sheet_first(const Sheet& sheet, const ColumnScan& scan,
                    const LockedScan& locked) {
  const CellHashMap& map = sheet.cells.map;
  SheetColumn sc = current_column(sheet);
  if (!sc.column && worth_building(sc)) {
    std::vector<std::vector<char>> none;
    sc.column = build_column<char>(
        sheet, sc, none,
        [](std::size_t, const TextColumn&, std::vector<char>&) {});
  }
  if (!sc.column) return first_owned(SlotSeq{map}, locked);
  const TextColumn& column = *sc.column;
  auto stop_at_first = [](std::size_t) { return true; };
  // The first chunk with a hit: the chunk holding the first one, which
  // comes first in it.
  std::optional<std::size_t> chunk = pool::find_first_ranges(
      column.chunk_count(),
      [&](std::size_t lo, std::size_t hi,
          const std::atomic<std::size_t>& best) -> std::optional<std::size_t> {
        auto piece = scan.piece();
        for (std::size_t c = lo; c < hi; ++c) {
          if (c >= best.load(std::memory_order_relaxed)) break;
          if (scan_chunk(column, piece, c, stop_at_first)) return c;
        }
        return std::nullopt;
      },
      /*head=*/1);
  if (!chunk) return CellRef();
  // Its slot: that one chunk read again, up to the hit.
  std::size_t slot = 0;
  auto piece = scan.piece();
  scan_chunk(column, piece, *chunk, [&](std::size_t k) {
    slot = k;
    return true;
  });
  return map.slot(slot).second;
}

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_SEARCH_COLUMN_SCAN_H_
