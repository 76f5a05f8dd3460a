// Internal to the sheet searches (column_scan.h): a sheet's value texts in map
// order, packed, which a search reads instead of each cell under its lock.
//
// The column follows the slots of the sheet's cell map: it is cut into
// chunks of kChunkSlots slots, each built by one task (so a search can
// build a chunk and scan it while it is in cache). Chunk c holds, for each
// full slot of [c * kChunkSlots, (c + 1) * kChunkSlots) in slot order, the
// value text of its cell as a locked read gave it while the column was
// built: the texts end to end, and the end offset, key and slot of each. A
// search builds it when it finds the sheet as the search before it left it
// (SheetSearchCache::note_search), so that a sheet changed between every two
// searches pays for no column.
//
// Validity: a column names the state of the map it was built from (its
// seed and change count, MapState) and the write count of the sheet's cell
// group (CellGroup, structs/sheet.h) read before its first cell was read. It
// is current while the map is in that state (no key added, no rebuild) and
// no cell of the group has been written since: every write to a cell that
// this sheet holds, through it, through a Cell object or through a sheet
// that shares the cell after a copy, counts in the group. A search that
// finds the cached column stale drops it.
//
// Keys: the key of a text is a 16-bit hash of it trimmed of white space
// (text_key), so that an equality search reads two bytes per cell, and the
// bytes of the few texts whose key is the sought text's, rather than every
// text's bytes: a pass over the texts is memory bound, and right after a
// build most of them are out of the cache. Sixteen bits: about one text in
// 65536 shares the sought text's key by chance (with eight bits, thousands
// of a million would).
//
// Memory: the texts' bytes and eight bytes per cell, in one allocation per
// chunk, given up when the last search holding the column ends after it was
// dropped or replaced. A chunk's mapping then goes to the sheet's
// SpareBlocks, where the sheet's next column writes its chunks: a million
// cells' column is some four thousand pages, and unmapping them on the
// dropping search's thread, then faulting as many fresh ones in for the next
// build, cost more than either search. What the next build does not take
// goes when it ends, or with the sheet.
#ifndef QUORVEL_WORKBOOK_SEARCH_TEXT_COLUMN_H_
#define QUORVEL_WORKBOOK_SEARCH_TEXT_COLUMN_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "workbook/structs/sheet.h"

namespace workbook::internal {

// The state of a cell map that a cache of its slots was made from: the same
// seed and change count mean the same keys in the same slots.
struct MapState {
  std::uint64_t seed = 0;
  std::uint64_t changes = 0;
  static MapState of(const CellHashMap& map) {
    return MapState{map.seed(), map.changes()};
  }
  friend bool operator==(const MapState&, const MapState&) = default;
};

// The key of a text: a hash of it trimmed of white space at both ends
// (trim_white_space), so that two texts equal once trimmed have one key.
std::uint16_t text_key(std::string_view text);

// The mappings of a sheet's dropped columns, kept for its next build. Safe
// for concurrent use; each call takes the lock inside a ForkPass
// (fork_gate.h), so a fork never leaves it held.
// REQUIRES of every caller: it is not inside a ForkPass.
class SpareBlocks {
 public:
  SpareBlocks() = default;
  SpareBlocks(const SpareBlocks&) = delete;
  SpareBlocks& operator=(const SpareBlocks&) = delete;
  ~SpareBlocks() { release(); }

  // Takes over the mapping [start, start + size) (unmapped at once when
  // there is no room to list it).
  void keep(char* start, std::size_t size) noexcept;
  // A kept mapping of at least size bytes and not much more (so that a small
  // block does not hold a large one's pages), now the caller's; a null start
  // when none fits. Its pages hold what their last user wrote.
  std::pair<char*, std::size_t> take(std::size_t size) noexcept;
  // Unmaps every kept mapping.
  void release() noexcept;
  // The bytes kept now.
  std::size_t bytes() const;

 private:
  struct Kept {
    char* start;
    std::size_t size;
  };
  mutable std::mutex mu_;
  std::vector<Kept> kept_;  // guarded by mu_
  std::size_t bytes_ = 0;   // guarded by mu_
};

class TextColumn {
 public:
  // Slots per chunk: a few thousand cells at the map's loads, and slot
  // offsets within a chunk fit 16 bits.
  static constexpr std::size_t kChunkSlots = 8192;

  // One allocation: the end offsets, the keys, the slots, then the texts.
  // Taken straight from the system (a spare mapping of the sheet's, or a
  // fresh one) from kMapped bytes up, so that a dropped column's memory goes
  // back even when the threads that built it leave their heaps' free space
  // behind.
  class Block {
   public:
    Block() = default;
    // Throws std::bad_alloc. spares may be null.
    Block(std::size_t size, SpareBlocks* spares);
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;
    ~Block();
    char* data() const { return data_; }
    // Gives up the block's mapping, if it has one, to the caller to unmap:
    // its start and size (nullptr when the block is not a mapping).
    std::pair<char*, std::size_t> release_mapping();

   private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
  };

  struct Chunk {
    std::size_t cells = 0;
    const std::uint32_t* ends = nullptr;   // ends[i]: end of text i
    const std::uint16_t* keys = nullptr;   // keys[i]: text_key of text i
    const std::uint16_t* slots = nullptr;  // slots[i]: slot of text i, from
                                           // the chunk's first slot, rising
    const char* bytes = nullptr;
    Block block;

    // The first text whose slot offset is at least `offset`.
    std::size_t text_at(std::size_t offset) const {
      return static_cast<std::size_t>(
          std::lower_bound(slots, slots + cells, offset) - slots);
    }

    std::size_t begin(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
    std::string_view text(std::size_t i) const {
      const std::size_t b = begin(i);
      return std::string_view(bytes + b, ends[i] - b);
    }
  };

  // An unbuilt column of the map in `state`, of `slots` slots, for a cell
  // group whose write count read `writes` before any cell was read. Its
  // chunks take their mappings from spares and give them back there (may be
  // null). Throws std::bad_alloc.
  TextColumn(std::size_t slots, MapState state, std::uint64_t writes,
             std::shared_ptr<SpareBlocks> spares);
  ~TextColumn();
  TextColumn(const TextColumn&) = delete;
  TextColumn& operator=(const TextColumn&) = delete;

  std::size_t slots() const { return slots_; }
  std::size_t chunk_count() const { return chunks_.size(); }
  const Chunk& chunk(std::size_t c) const { return chunks_[c]; }

  // Reads the texts of chunk c from the cells of map's slots, each under
  // its read lock. Returns false, leaving the chunk unbuilt, when they do
  // not fit 32-bit offsets or memory runs out (the column must not be used
  // then).
  // REQUIRES: map is in the state the column names; each chunk is built
  // once, by one thread, before the column is shared.
  bool build_chunk(std::size_t c, const CellHashMap& map);

  // Whether the column still holds what a locked read of each cell of the
  // map in `state` gives, the group's write count reading `writes`.
  bool current(const MapState& state, std::uint64_t writes) const {
    return state == state_ && writes == writes_;
  }

 private:
  bool build_chunk_or_throw(std::size_t c, const CellHashMap& map);

  std::size_t slots_;
  MapState state_;
  std::uint64_t writes_;
  std::shared_ptr<SpareBlocks> spares_;
  std::vector<Chunk> chunks_;
};

}  // namespace workbook::internal

#endif  // QUORVEL_WORKBOOK_SEARCH_TEXT_COLUMN_H_
