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
#include <limits>
#include <memory>
#include <new>

#include "workbook/plain_allocation.h"

namespace workbook {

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
    if (n * sizeof(T) < kMapped) return std::allocator<T>().allocate(n);
    void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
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
