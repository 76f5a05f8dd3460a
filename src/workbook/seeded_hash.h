// A hasher that carries a per-map seed, so that each map's iteration order is
// its own and tied neither to the keys nor to another map.
#ifndef QUORVEL_WORKBOOK_SEEDED_HASH_H_
#define QUORVEL_WORKBOOK_SEEDED_HASH_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "workbook/structs/coordinate.h"

namespace workbook {

// A fresh seed from the process-wide random source; thread-safe.
std::uint64_t next_map_seed();

struct SeededHash {
  // Every bit of the result depends on every bit of key and seed, so the map
  // need not mix it again.
  using is_avalanching = std::true_type;

  std::uint64_t seed = next_map_seed();

  static std::uint64_t mix(std::uint64_t x) {  // murmur3's finaliser
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb53fe1a85ec3ULL;
    x ^= x >> 33;
    return x;
  }
  std::size_t operator()(std::uint64_t key) const {
    return static_cast<std::size_t>(mix(key ^ seed));
  }
  std::size_t operator()(Coordinate c) const { return (*this)(c.packed()); }
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SEEDED_HASH_H_
