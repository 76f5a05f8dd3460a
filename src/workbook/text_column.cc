#include "workbook/text_column.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "workbook/cell_read.h"
#include "workbook/spare_mappings.h"
#include "workbook/plain_allocation.h"
#include "workbook/thread_slot.h"

namespace workbook::internal {

namespace {

#ifdef QUORVEL_PLAIN_ALLOCATION
constexpr std::size_t kMapped = std::numeric_limits<std::size_t>::max();
#else
constexpr std::size_t kMapped = std::size_t{16} << 10;
#endif

}  // namespace

TextColumn::Block::Block(std::size_t size) : size_(size) {
  if (size < kMapped) {
    data_ = static_cast<char*>(::operator new(size));
    return;
  }
  const SpareMapping spare = take_spare_mapping(size);
  if (spare.start != nullptr) {
    data_ = spare.start;
    size_ = spare.size;
    return;
  }
  auto map = [size] {
    return mmap(nullptr, size, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  };
  void* p = map();
  if (p == MAP_FAILED) {
    // The kept mappings may be what fills the address space.
    release_spare_mappings();
    p = map();
  }
  if (p == MAP_FAILED) throw std::bad_alloc();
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
    munmap(data_, size_);
  }
}

std::pair<char*, std::size_t> TextColumn::Block::release_mapping() {
  if (data_ == nullptr || size_ < kMapped) return {nullptr, 0};
  return {std::exchange(data_, nullptr), std::exchange(size_, 0)};
}

TextColumn::~TextColumn() {
  // The chunks' mappings are kept for the next column (spare_mappings.h):
  // the search that found this column stale and dropped it does not wait
  // for their pages to be unmapped, and the next build does not fault them
  // in anew. Without room for the list, each block unmaps itself.
  std::vector<SpareMapping> maps;
  try {
    maps.reserve(chunks_.size());
  } catch (...) {
    return;
  }
  std::size_t bytes = 0;
  for (Chunk& chunk : chunks_) {
    std::pair<char*, std::size_t> m = chunk.block.release_mapping();
    if (m.first != nullptr) maps.push_back(SpareMapping{m.first, m.second});
    bytes += m.second;
  }
  // A small column's few pages cost less to unmap here than keeping them
  // costs (the releaser thread, started for them alone).
  constexpr std::size_t kKeepFrom = std::size_t{256} << 10;
  if (bytes < kKeepFrom) {
    unmap_mappings(maps);
  } else {
    keep_spare_mappings(maps);
  }
}

TextColumn::TextColumn(std::size_t cells, std::uint64_t serial)
    : cells_(cells),
      serial_(serial),
      writes_(cell_writes.load(std::memory_order_acquire)),
      chunks_((cells + kChunk - 1) / kChunk) {}

bool TextColumn::build_chunk(std::size_t c, const WalkEntries& entries) {
  const std::size_t lo = c * kChunk;
  const std::size_t hi = std::min(cells_, lo + kChunk);
  // The ends are gathered in the block's place first, so that the texts
  // have to be copied once only; the texts wait in the thread's buffer.
  static auto& slot = *new ThreadSlot<std::vector<std::uint32_t>>;
  std::vector<std::uint32_t>& ends = slot.get();
  ends.resize(hi - lo);
  std::string& buf = scratch_text();
  buf.clear();
  for (std::size_t k = lo; k < hi; ++k) {
    if (k + kAhead < hi) {
      const char* ahead =
          reinterpret_cast<const char*>(&entries.cell(k + kAhead));
      __builtin_prefetch(ahead, 1);
      __builtin_prefetch(ahead + 64);
    }
    {
      ReadLock<Cell> cell(entries.cell(k));
      append_value_text(cell->value, buf);
    }
    if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
      if (buf.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    ends[k - lo] = static_cast<std::uint32_t>(buf.size());
  }
  const std::size_t offsets = (hi - lo) * sizeof(std::uint32_t);
  Chunk& chunk = chunks_[c];
  chunk.block = Block(offsets + buf.size());
  char* at = chunk.block.data();
  std::memcpy(at, ends.data(), offsets);
  if (!buf.empty()) std::memcpy(at + offsets, buf.data(), buf.size());
  chunk.ends = reinterpret_cast<const std::uint32_t*>(at);
  chunk.bytes = at + offsets;
  chunk.cells = hi - lo;
  return true;
}

}  // namespace workbook::internal
