// BlockPool<Size, Align>: a pool of equal blocks of Size bytes for one
// holder type (Shared<Cell>, shared.h), cut from slabs with no per-block
// header: a sheet may hold millions of cells.
//
// Safe for use from any thread: one lock per pool (one per Size and Align)
// guards all of its state, and is held for a few instructions per block
// and across a fork (a ForkHeldLock, fork_gate.h).
// Under QUORVEL_PLAIN_ALLOCATION (memory.h) the blocks come from the
// ordinary allocator, so that a stale handle is still caught.
//
// Invariants (REQUIRES: the pool's lock is held to read or change them):
//   (1) Each slab is aligned to its size (a mapping of its own, or a piece
//       of a larger one: map_slab) and starts with a header: the slab's
//       count of blocks in use and its list of free blocks, so that a
//       block's slab is found from the block's address.
//   (2) A slab whose blocks are all free goes back to the system (one such
//       slab is kept for reuse), so that dropping a large book gives its
//       memory back.
//   (3) New blocks come from a slab with free blocks first, else from the
//       slab being cut.
//
//   using Pool = BlockPool<sizeof(Holder), alignof(Holder)>;
//   void* p = Pool::allocate();
//   Pool::deallocate(p);
#ifndef QUORVEL_WORKBOOK_SYSTEM_BLOCK_POOL_H_
#define QUORVEL_WORKBOOK_SYSTEM_BLOCK_POOL_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "workbook/system/fork_gate.h"
#include "workbook/system/memory.h"

namespace workbook {

template <std::size_t Size, std::size_t Align>
class BlockPool {
 public:
  static void* allocate() {
#ifdef QUORVEL_PLAIN_ALLOCATION
    return ::operator new(Size, std::align_val_t{Align});
#else
    std::lock_guard<std::mutex> hold(mutex_);
    if (Slab* s = partial_) {
      Node* n = s->free;
      s->free = n->next;
      if (s->free == nullptr) unlink_partial(s);
      ++s->live;
      return n;
    }
    if (next_ == end_) grow();
    void* p = next_;
    next_ += kBlock;
    ++cutting_->live;
    return p;
#endif
  }

  static void deallocate(void* p) noexcept {
#ifdef QUORVEL_PLAIN_ALLOCATION
    ::operator delete(p, std::align_val_t{Align});
#else
    std::lock_guard<std::mutex> hold(mutex_);
    Slab* s = slab_of(p);
    if (--s->live == 0) {
      empty(s);
      return;
    }
    auto* n = static_cast<Node*>(p);
    n->next = s->free;
    if (s->free == nullptr) link_partial(s);
    s->free = n;
#endif
  }

 private:
  struct Node {
    Node* next;
  };
  // REQUIRES (every field): mutex_ is held.
  struct Slab {
    Node* free;          // blocks given back, not yet handed out again
    std::size_t live;    // blocks handed out
    Slab* prev_partial;  // the list of slabs with free blocks
    Slab* next_partial;
  };
  static constexpr std::size_t kAlign =
      Align > alignof(Node) ? Align : alignof(Node);
  static constexpr std::size_t kBlock =
      ((Size > sizeof(Node) ? Size : sizeof(Node)) + kAlign - 1) &
      ~(kAlign - 1);
  static constexpr std::size_t kHead =
      (sizeof(Slab) + kAlign - 1) & ~(kAlign - 1);
  static constexpr std::size_t kSlab = std::size_t{256} << 10;
  static constexpr std::size_t kRegion = kHugePage;
  static_assert(kAlign <= kHead && kHead + kBlock <= kSlab);
  static_assert(kRegion % kSlab == 0);

  static Slab* slab_of(void* p) {
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) &
                                   ~std::uintptr_t{kSlab - 1});
  }
  static char* first_block(Slab* s) {
    return reinterpret_cast<char*>(s) + kHead;
  }
  static char* end_of_blocks(Slab* s) {
    return first_block(s) + (kSlab - kHead) / kBlock * kBlock;
  }

  // REQUIRES: mutex_ is held.
  static void link_partial(Slab* s) {
    s->prev_partial = nullptr;
    s->next_partial = partial_;
    if (partial_ != nullptr) partial_->prev_partial = s;
    partial_ = s;
  }
  // REQUIRES: mutex_ is held; s is on the list.
  static void unlink_partial(Slab* s) {
    if (s->prev_partial != nullptr) {
      s->prev_partial->next_partial = s->next_partial;
    } else {
      partial_ = s->next_partial;
    }
    if (s->next_partial != nullptr) {
      s->next_partial->prev_partial = s->prev_partial;
    }
  }

  // A slab whose last block came back. The slab being cut starts again
  // from its first block; another one is kept as the spare or unmapped.
  // REQUIRES: mutex_ is held.
  static void empty(Slab* s) noexcept {
    if (s->free != nullptr) unlink_partial(s);
    s->free = nullptr;
    if (s == cutting_) {
      next_ = first_block(s);
      return;
    }
    if (spare_ == nullptr) {
      spare_ = s;
    } else {
      unmap(s, kSlab);
    }
  }

  // A fresh slab. The first kRegion bytes of slabs are mappings of their
  // own; later ones are cut from regions of kRegion bytes advised for huge
  // pages. A scan of a large sheet reads its cells scattered over the
  // blocks, and with huge pages it seldom waits for an address translation:
  // a first search over a million cells takes about an eighth less time.
  // A few cells still take no more than a slab. Throws std::bad_alloc.
  // REQUIRES: mutex_ is held.
  static Slab* map_slab() {
    if (region_next_ == region_end_) {
      if (slabs_mapped_ < kRegion / kSlab) {
        ++slabs_mapped_;
        return static_cast<Slab*>(map_aligned(kSlab, kSlab));
      }
      auto* region = static_cast<char*>(map_aligned(kRegion, kRegion));
      advise_huge_pages(region, kRegion);
      region_next_ = region;
      region_end_ = region + kRegion;
    }
    return reinterpret_cast<Slab*>(std::exchange(region_next_,
                                                 region_next_ + kSlab));
  }

  // REQUIRES: mutex_ is held.
  static void grow() {
    // A child forked while another thread held the pool's lock would find it
    // held for ever; the fork waits for the lock instead, as malloc's does.
    if (!fork_guarded_) fork_guarded_ = fork_held_.enlist();
    Slab* s = spare_ != nullptr ? std::exchange(spare_, nullptr) : map_slab();
    s->free = nullptr;
    s->live = 0;
    // The slab cut up so far has all its blocks in use (freed ones would have
    // been handed out first, and an empty one starts again); once empty it
    // goes like any other.
    cutting_ = s;
    next_ = first_block(s);
    end_ = end_of_blocks(s);
  }

  static inline std::mutex mutex_;
  static inline Slab* partial_ = nullptr;  // slabs with free blocks
  static inline Slab* cutting_ = nullptr;  // the slab new blocks are cut from
  static inline char* next_ = nullptr;     // its next uncut block
  static inline char* end_ = nullptr;
  static inline Slab* spare_ = nullptr;    // an empty slab kept for reuse
  static inline std::size_t slabs_mapped_ = 0;  // on their own (map_slab)
  static inline char* region_next_ = nullptr;   // the region's uncut slabs
  static inline char* region_end_ = nullptr;
  static inline ForkHeldLock fork_held_{mutex_};
  static inline bool fork_guarded_ = false;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SYSTEM_BLOCK_POOL_H_
