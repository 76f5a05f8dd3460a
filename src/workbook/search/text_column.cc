#include "workbook/search/text_column.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "workbook/search/cell_read.h"
#include "workbook/search/scan_loop.h"
#include "workbook/system/fork_gate.h"
#include "workbook/system/memory.h"
#include "workbook/system/thread_slot.h"
#include "workbook/utils.h"

namespace workbook::internal {

namespace {

constexpr std::size_t kMapped = mapped_from(std::size_t{16} << 10);

std::size_t page_size() {
  static const std::size_t page =
      static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

std::uint16_t text_key(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  const char* p = t.data();
  const std::size_t n = t.size();
  // Eight bytes at a time, each word folded in by a multiply, whose high
  // bits (the key) depend on every bit of it. No byte past the text is
  // read: the last word overlaps the one before it, and a text of fewer
  // than eight bytes is read as two overlapping halves, or byte by byte.
  constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15u;
  auto load = [](const char* at, auto word) {
    std::memcpy(&word, at, sizeof word);
    return static_cast<std::uint64_t>(word);
  };
  std::uint64_t h = (n + 1) * kMul;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      h = (h ^ load(p + i, std::uint64_t{})) * kMul;
    }
    h = (h ^ load(p + n - 8, std::uint64_t{})) * kMul;
  } else if (n >= 4) {
    h = (h ^ (load(p, std::uint32_t{}) |
              load(p + n - 4, std::uint32_t{}) << 32)) * kMul;
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
    };
    h = (h ^ (byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16)) * kMul;
  }
  return static_cast<std::uint16_t>(h >> 48);
}

void SpareBlocks::keep(char* start, std::size_t size) noexcept {
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(mu_);
    try {
      kept_.push_back(Kept{start, size});
      bytes_ += size;
      return;
    } catch (...) {
      // No room to list it: unmapped below.
    }
  }
  unmap(start, size);
}

std::pair<char*, std::size_t> SpareBlocks::take(std::size_t size) noexcept {
  const std::size_t slack = size / 8 + page_size();
  const std::size_t most = size > SIZE_MAX - slack ? SIZE_MAX : size + slack;
  ForkPass pass;
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].size < size || kept_[i].size > most) continue;
    const Kept k = kept_[i];
    kept_[i] = kept_.back();
    kept_.pop_back();
    bytes_ -= k.size;
    return {k.start, k.size};
  }
  return {nullptr, 0};
}

void SpareBlocks::release() noexcept {
  std::vector<Kept> gone;
  {
    ForkPass pass;
    std::lock_guard<std::mutex> lock(mu_);
    gone.swap(kept_);
    bytes_ = 0;
  }
  for (const Kept& k : gone) unmap(k.start, k.size);
}

std::size_t SpareBlocks::bytes() const {
  ForkPass pass;
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

TextColumn::Block::Block(std::size_t size, SpareBlocks* spares)
    : size_(size) {
  if (size < kMapped) {
    data_ = static_cast<char*>(::operator new(size));
    return;
  }
  if (spares != nullptr) {
    const std::pair<char*, std::size_t> spare = spares->take(size);
    if (spare.first != nullptr) {
      data_ = spare.first;
      size_ = spare.second;
      return;
    }
  }
  void* p = try_map(size);
  if (p == nullptr && spares != nullptr) {
    // The kept mappings may be what fills the address space.
    spares->release();
    p = try_map(size);
  }
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
}

TextColumn::Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

TextColumn::Block& TextColumn::Block::operator=(Block&& other) noexcept {
  Block gone(std::move(*this));
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

TextColumn::Block::~Block() {
  if (data_ == nullptr) return;
  if (size_ < kMapped) {
    ::operator delete(data_);
  } else {
    unmap(data_, size_);
  }
}

std::pair<char*, std::size_t> TextColumn::Block::release_mapping() {
  if (data_ == nullptr || size_ < kMapped) return {nullptr, 0};
  return {std::exchange(data_, nullptr), std::exchange(size_, 0)};
}

TextColumn::~TextColumn() {
  // The chunks' mappings go to the sheet's spares for its next column: the
  // search that dropped this column does not wait for their pages to be
  // unmapped, and the next build does not fault them in anew.
  if (spares_ == nullptr) return;
  for (Chunk& chunk : chunks_) {
    const std::pair<char*, std::size_t> m = chunk.block.release_mapping();
    if (m.first != nullptr) spares_->keep(m.first, m.second);
  }
}

TextColumn::TextColumn(std::size_t slots, MapState state,
                       std::uint64_t writes,
                       std::shared_ptr<SpareBlocks> spares)
    : slots_(slots),
      state_(state),
      writes_(writes),
      spares_(std::move(spares)),
      chunks_((slots + kChunkSlots - 1) / kChunkSlots) {}

bool TextColumn::build_chunk(std::size_t c, const CellHashMap& map) {
  // A chunk that memory cannot hold leaves the column unusable, never the
  // search: it reads the cells instead.
  try {
    return build_chunk_or_throw(c, map);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TextColumn::build_chunk_or_throw(std::size_t c, const CellHashMap& map) {
  const std::size_t lo = c * kChunkSlots;
  const std::size_t hi = std::min(slots_, lo + kChunkSlots);
  // The ends and slots are gathered in the thread's buffers first, so that
  // the texts have to be copied once only; the texts wait in its text
  // buffer.
  struct Gathered {
    std::vector<std::uint32_t> ends;
    std::vector<std::uint16_t> slots;
  };
  static auto& slot = *new ThreadSlot<Gathered>;
  Gathered& g = slot.get();
  g.ends.clear();
  g.slots.clear();
  std::string& buf = scratch_text();
  buf.clear();
  bool fits = true;
  walk_cells(map, lo, hi, [&](std::size_t k, const Shared<Cell>& c) {
    {
      ReadLock<Cell> cell(c);
      append_value_text(cell->value, buf);
    }
    if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
      if (buf.size() > std::numeric_limits<std::uint32_t>::max()) {
        fits = false;
        return true;
      }
    }
    g.ends.push_back(static_cast<std::uint32_t>(buf.size()));
    g.slots.push_back(static_cast<std::uint16_t>(k - lo));
    return false;
  });
  if (!fits) return false;
  const std::size_t n = g.ends.size();
  const std::size_t offsets = n * sizeof(std::uint32_t);
  const std::size_t key_bytes = n * sizeof(std::uint16_t);
  const std::size_t slot_bytes = n * sizeof(std::uint16_t);
  Chunk& chunk = chunks_[c];
  chunk.block =
      Block(offsets + key_bytes + slot_bytes + buf.size(), spares_.get());
  char* at = chunk.block.data();
  if (n > 0) {
    std::memcpy(at, g.ends.data(), offsets);
    std::memcpy(at + offsets + key_bytes, g.slots.data(), slot_bytes);
  }
  char* bytes = at + offsets + key_bytes + slot_bytes;
  if (!buf.empty()) std::memcpy(bytes, buf.data(), buf.size());
  // The keys in a pass of their own over the texts, which are in cache
  // now: made between the cells' reads, they slowed those down by more
  // than they cost here.
  auto* keys = reinterpret_cast<std::uint16_t*>(at + offsets);
  std::size_t from = 0;
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = text_key(std::string_view(buf).substr(from, g.ends[i] - from));
    from = g.ends[i];
  }
  chunk.ends = reinterpret_cast<const std::uint32_t*>(at);
  chunk.keys = keys;
  chunk.slots = reinterpret_cast<const std::uint16_t*>(at + offsets + key_bytes);
  chunk.bytes = bytes;
  chunk.cells = n;
  return true;
}

}  // namespace workbook::internal
