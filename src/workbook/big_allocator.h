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
// Under AddressSanitizer every array comes from operator new, where the
// sanitizer checks its bounds and the leak checker sees what it points at.
//
//   std::vector<Entry, BigAllocator<Entry>> entries;
#ifndef QUORVEL_WORKBOOK_BIG_ALLOCATOR_H_
#define QUORVEL_WORKBOOK_BIG_ALLOCATOR_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "workbook/plain_allocation.h"

namespace workbook {

// Huge pages, where the system has them, are 2 MiB on the targets we build
// for; a mapping of that size and alignment advised for them gets one.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A fresh mapping of `size` bytes at an address that is a multiple of
// `align` (a power of two). Throws std::bad_alloc.
inline void* map_aligned(std::size_t size, std::size_t align) {
  constexpr int kProt = PROT_READ | PROT_WRITE;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
  // New mappings usually sit right below the last one, which is aligned.
  void* p = mmap(nullptr, size, kProt, kFlags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto at = reinterpret_cast<std::uintptr_t>(p);
  if (at % align == 0) return p;
  munmap(p, size);
  if (size > std::numeric_limits<std::size_t>::max() - align) {
    throw std::bad_alloc();
  }
  p = mmap(nullptr, size + align, kProt, kFlags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (at + align - 1) & ~std::uintptr_t{align - 1};
  if (aligned != at) munmap(p, aligned - at);
  if (aligned + size != at + size + align) {
    munmap(reinterpret_cast<void*>(aligned + size), at + align - aligned);
  }
  return reinterpret_cast<void*>(aligned);
}

// Asks for huge pages for [p, p + size); where the system has none, the
// memory keeps ordinary pages.
inline void advise_huge_pages(void* p, std::size_t size) {
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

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
    if (size < kHugePage) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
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
      munmap(p, n * sizeof(T));
    }
  }

  friend bool operator==(const BigAllocator&, const BigAllocator&) {
    return true;
  }

 private:
  // Page-aligned mappings serve every alignment an array of T can need.
  static_assert(alignof(T) <= 4096);
#ifdef QUORVEL_PLAIN_ALLOCATION
  static constexpr std::size_t kMapped =
      std::numeric_limits<std::size_t>::max();
#else
  static constexpr std::size_t kMapped = std::size_t{256} << 10;
#endif
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_BIG_ALLOCATOR_H_
