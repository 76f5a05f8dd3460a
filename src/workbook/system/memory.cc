/*
 * Wraps anonymous mmap: mapping that throws or returns null on failure, aligned mapping,
 * address-space reservation, huge-page advice and prefaulting. ScratchBlock holds one buffer at a
 * time. Large requests get whole large blocks, mapped and prefaulted; smaller ones come from
 * malloc or calloc. release frees by unmap or free, according to how the buffer was got.
 */
#include "workbook/system/memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace workbook {

void* map(std::size_t size) {
  void* p = try_map(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* try_map(std::size_t size) noexcept {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* map_aligned(std::size_t size, std::size_t align) {
  // New mappings usually sit right below the last one, which is aligned.
  void* p = map(size);
  auto at = reinterpret_cast<std::uintptr_t>(p);
  // On a misaligned first try, over-maps by align and unmaps the head and tail. Example: at
  // 0x3000, align 0x10000 gives aligned 0x10000, a 0xD000 head and a 0x3000 tail. The mask needs
  // align to be a power of two.
  if (at % align == 0) return p;
  munmap(p, size);
  // Guards size + align against overflow.
  if (size > std::numeric_limits<std::size_t>::max() - align) {
    throw std::bad_alloc();
  }
  p = map(size + align);
  at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (at + align - 1) & ~std::uintptr_t{align - 1};
  if (aligned != at) munmap(p, aligned - at);
  if (aligned + size != at + size + align) {
    munmap(reinterpret_cast<void*>(aligned + size), at + align - aligned);
  }
  return reinterpret_cast<void*>(aligned);
}

void unmap(void* p, std::size_t size) noexcept { munmap(p, size); }

void advise_huge_pages(void* p, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

void* reserve_address_space(std::size_t size) noexcept {
  void* p = mmap(nullptr, size, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void prefault(char* begin, char* end) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  // Begin rounds up and end rounds down to whole pages, so only pages wholly inside the range are
  // populated. For example, 0x1010 to 0x3010 covers the single page 0x2000 to 0x3000.
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) &
                     ~(kPage - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kPage - 1);
  if (first >= last) return;
  // Interrupted or briefly refused: a few more tries, then the pages fault
  // as they are written. Unsupported (EINVAL on older kernels): the same.
  for (int tries = 0; tries < 4; ++tries) {
    if (madvise(reinterpret_cast<void*>(first), last - first,
                MADV_POPULATE_WRITE) == 0) {
      return;
    }
    // Out of memory throws; other errors leave the pages to fault lazily.
    if (errno == ENOMEM) throw std::bad_alloc();
    if (errno != EINTR && errno != EAGAIN) return;
  }
#else
  (void)begin;
  (void)end;
#endif
}

std::size_t whole_large_blocks(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - (kLargeBlock - 1)) {
    throw std::bad_alloc();
  }
  // Rounds up to a whole multiple of kLargeBlock, which the mask needs to be a power of two.
  return (bytes + kLargeBlock - 1) & ~(kLargeBlock - 1);
}

void* ScratchBlock::get(std::size_t bytes, bool zeroed) {
  // Frees any earlier buffer first, so one ScratchBlock holds at most one.
  release();
  if (bytes >= mapped_from(kLargeBlock)) {
    bytes_ = whole_large_blocks(bytes);
    p_ = map(bytes_);
    mapped_ = true;
    // Only the requested bytes are prefaulted, not the rounded-up tail.
    prefault(static_cast<char*>(p_), static_cast<char*>(p_) + bytes);
    return p_;  // fresh pages are zero
  }
  // A zero request becomes one byte, so a null result always means failure.
  if (bytes == 0) bytes = 1;
  p_ = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (p_ == nullptr) throw std::bad_alloc();
  return p_;
}

void ScratchBlock::release() noexcept {
  if (p_ == nullptr) return;
  if (mapped_) {
    unmap(p_, bytes_);
    mapped_ = false;
  } else {
    std::free(p_);
  }
  p_ = nullptr;
}

}  // namespace workbook
