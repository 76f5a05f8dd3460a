// The library's memory from the system: the one place that maps, unmaps,
// advises and prefaults pages, and the one switch that sends every pool and
// mapping of its own to the ordinary allocator under AddressSanitizer.
//
// Why mappings: a block mapped on its own goes back to the system when it is
// freed, whatever else the heap holds; a fresh one is zero without our
// writing; a large one may sit on huge pages. Who maps, and from what size
// (each says why where it does):
//
//   BigAllocator (below)          arrays from 256 KiB on: a sheet's tables
//   BlockPool (block_pool.h)      every slab of cells
//   TextColumn::Block             a column's text chunks from 16 KiB on
//   ScratchBlock (below)          the key order's arrays from kLargeBlock on
//   worker pool (pool.cc)         address space only, to measure the room
//
// Public face: prefault_large(), for code outside the library that fills a
// large fresh block (the binding's str). The rest serves the library's own
// allocators.
//
// Every function is safe to call from any thread. Sizes are in bytes; a
// mapping is unmapped with the size it was mapped with.
//
//   void* p = map(size);          // zero pages; std::bad_alloc on failure
//   advise_huge_pages(p, size);
//   unmap(p, size);
#ifndef QUORVEL_WORKBOOK_SYSTEM_MEMORY_H_
#define QUORVEL_WORKBOOK_SYSTEM_MEMORY_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

// QUORVEL_PLAIN_ALLOCATION is defined under AddressSanitizer: the pools and
// mappings that hand out memory of their own step aside for the ordinary
// allocator, so that the sanitizer checks bounds, catches stale handles and
// sees what the leak checker must see.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_PLAIN_ALLOCATION 1
#endif
#endif

namespace workbook {

// The size from which an allocator that maps blocks of min_bytes and more
// maps them: min_bytes, or no size at all under QUORVEL_PLAIN_ALLOCATION.
constexpr std::size_t mapped_from(std::size_t min_bytes) {
#ifdef QUORVEL_PLAIN_ALLOCATION
  (void)min_bytes;
  return std::numeric_limits<std::size_t>::max();
#else
  return min_bytes;
#endif
}

// Huge pages, where the system has them, are 2 MiB on the targets we build
// for; a mapping of that size and alignment advised for them gets one.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// From this size on a fresh block is faulted in with one call (prefault)
// rather than one trap per page, which costs about as much as writing it.
inline constexpr std::size_t kLargeBlock = std::size_t{1} << 21;

// A fresh private mapping of size bytes (zero pages). map throws
// std::bad_alloc; try_map returns nullptr.
void* map(std::size_t size);
void* try_map(std::size_t size) noexcept;

// A fresh mapping of size bytes at an address that is a multiple of align
// (a power of two). Throws std::bad_alloc.
void* map_aligned(std::size_t size, std::size_t align);

void unmap(void* p, std::size_t size) noexcept;

// Asks for huge pages for [p, p + size); where the system has none, the
// memory keeps ordinary pages.
void advise_huge_pages(void* p, std::size_t size) noexcept;

// Reserves size bytes of address space with no memory behind it (no access
// allowed); nullptr when it cannot be had. Given back with unmap.
void* reserve_address_space(std::size_t size) noexcept;

// Faults in the whole pages of [begin, end) in one call rather than one
// trap per page. Where the system has no such call, pages fault as they are
// written. Where it has one and finds no memory for the pages, that is
// std::bad_alloc now: written to later, they would meet the out-of-memory
// killer of a memory cgroup instead of an error.
void prefault(char* begin, char* end);

// prefault(data, data + bytes) when bytes is kLargeBlock or more; nothing
// for a smaller block. Throws std::bad_alloc as prefault does.
inline void prefault_large(char* data, std::size_t bytes) {
  if (bytes >= kLargeBlock) prefault(data, data + bytes);
}

// bytes rounded up to whole kLargeBlock units; std::bad_alloc on overflow.
std::size_t whole_large_blocks(std::size_t bytes);

// A temporary array of trivial values, freed with the object: a mapping of
// its own from kLargeBlock bytes on, prefaulted; a heap block below that. A
// fresh mapping needs no zeroing of ours. It asks for no huge pages: they
// saved a quarter of the time of repeated JSON exports, but made the first
// in a process about three times slower (the kernel compacts memory to find
// them).
//
//   ScratchBlock block;
//   auto* order = static_cast<T**>(block.allocate_zeroed(n * sizeof(T*)));
class ScratchBlock {
 public:
  ScratchBlock() = default;
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  ~ScratchBlock() { release(); }

  // Each call frees what the last one gave. Throw std::bad_alloc.
  void* allocate(std::size_t bytes) { return get(bytes, false); }
  void* allocate_zeroed(std::size_t bytes) { return get(bytes, true); }

 private:
  void* get(std::size_t bytes, bool zeroed);
  void release() noexcept;

  void* p_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

// BigAllocator<T>: a standard allocator that takes arrays of 256 KiB and
// more straight from the system as mappings of their own, and unmaps them
// when they are freed; smaller ones come from operator new.
//
// Why: glibc also maps large blocks on their own, but only until one is
// freed; it then raises its threshold to that block's size, so the arrays of
// the next large sheet come from the heap and stay there when the sheet
// goes (the heap gives memory back only from its top). A sheet's map
// tables use this allocator, so their memory always goes back.
//
// Under QUORVEL_PLAIN_ALLOCATION every array comes from operator new, where
// the sanitizer checks its bounds and the leak checker sees what it points
// at.
//
//   std::vector<Entry, BigAllocator<Entry>> entries;
template <typename T>
class BigAllocator {
 public:
  using value_type = T;

  BigAllocator() = default;
  template <typename U>
  BigAllocator(const BigAllocator<U>&) noexcept {}

  // Throws std::bad_alloc (std::bad_array_new_length for a count too large).
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    const std::size_t size = n * sizeof(T);
    if (size < kMapped) return std::allocator<T>().allocate(n);
    if (size < kHugePage) return static_cast<T*>(map(size));
    // A large table is read at random places (lookups, a search's hits):
    // on huge pages those reads seldom wait for an address translation.
    void* p = map_aligned(size, kHugePage);
    advise_huge_pages(p, size);
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kMapped) {
      std::allocator<T>().deallocate(p, n);
    } else {
      unmap(p, n * sizeof(T));
    }
  }

  friend bool operator==(const BigAllocator&, const BigAllocator&) {
    return true;
  }

 private:
  // Page-aligned mappings serve every alignment an array of T can need.
  static_assert(alignof(T) <= 4096);
  static constexpr std::size_t kMapped = mapped_from(std::size_t{256} << 10);
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SYSTEM_MEMORY_H_
