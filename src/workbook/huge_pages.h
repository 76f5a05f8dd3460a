// Memory in huge pages for the large arrays of a sheet: the cell pool's slabs
// and the cell map's table.
//
// Fresh pages are slow to fault in (each 4 KiB page costs microseconds), and
// a sheet of a million cells touches some 20,000 of them. Where the system
// offers transparent huge pages on request, a 2 MiB mapping marked for them
// faults in once. Elsewhere, and under AddressSanitizer (whose leak checker
// does not look inside such mappings), memory comes from the ordinary
// allocator.
#ifndef QUORVEL_WORKBOOK_HUGE_PAGES_H_
#define QUORVEL_WORKBOOK_HUGE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_PLAIN_ALLOCATION 1
#endif
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE) && \
    !defined(QUORVEL_PLAIN_ALLOCATION)
#define QUORVEL_HUGE_PAGES 1
#endif

namespace workbook {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// size bytes (a multiple of kHugePage) on a kHugePage boundary, marked for
// huge pages; nullptr when out of memory or where huge pages are not used.
// Free with unmap_huge.
inline void* map_huge(std::size_t size) {
#if defined(QUORVEL_HUGE_PAGES)
  if (size == 0 || size % kHugePage != 0 || size > SIZE_MAX - kHugePage) {
    return nullptr;
  }
  void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto at = reinterpret_cast<std::uintptr_t>(p);
  auto start = (at + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  std::size_t head = start - at;
  if (head > 0) munmap(p, head);
  if (kHugePage - head > 0) {
    munmap(reinterpret_cast<void*>(start + size), kHugePage - head);
  }
  madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
#else
  (void)size;
  return nullptr;
#endif
}

inline void unmap_huge(void* p, std::size_t size) noexcept {
#if defined(QUORVEL_HUGE_PAGES)
  munmap(p, size);
#else
  (void)p;
  (void)size;
#endif
}

// An allocator for hash tables: an array of 4 MiB or more goes to huge pages
// (its size rounded up to whole ones) where they are used, anything else to
// the ordinary allocator. Which of the two holds a block follows from its
// size alone. Stateless; every instance frees what any other allocated.
template <typename T>
class TableAllocator {
 public:
  using value_type = T;

  TableAllocator() = default;
  template <typename U>
  TableAllocator(const TableAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (huge(n)) {
      if (void* p = map_huge(rounded(n))) return static_cast<T*>(p);
      throw std::bad_alloc();
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (huge(n)) {
      unmap_huge(p, rounded(n));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }

  friend bool operator==(const TableAllocator&, const TableAllocator&) {
    return true;
  }

 private:
  static constexpr std::size_t kHugeFrom = 2 * kHugePage;
  static bool huge(std::size_t n) {
#if defined(QUORVEL_HUGE_PAGES)
    return alignof(T) <= kHugePage && n >= kHugeFrom / sizeof(T) &&
           n <= (SIZE_MAX - kHugePage) / sizeof(T);
#else
    (void)n;
    return false;
#endif
  }
  static std::size_t rounded(std::size_t n) {
    return (n * sizeof(T) + kHugePage - 1) & ~(kHugePage - 1);
  }
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_HUGE_PAGES_H_
