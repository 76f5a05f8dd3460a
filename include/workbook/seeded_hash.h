// The seeds and the hash of the model's maps (seeded_map.h): each map draws
// its own seed, so that its order is its own and tied neither to the keys
// nor to another map.
#ifndef QUORVEL_WORKBOOK_SEEDED_HASH_H_
#define QUORVEL_WORKBOOK_SEEDED_HASH_H_

#include <cstdint>

namespace workbook {

// A fresh seed from the process-wide random source; thread-safe.
std::uint64_t next_map_seed();

// Every bit of the result depends on every bit of key and seed (murmur3's
// finaliser), so the map may take any of its bits as they are.
inline std::uint64_t seeded_hash(std::uint64_t seed, std::uint64_t key) {
  std::uint64_t x = key ^ seed;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb53fe1a85ec3ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SEEDED_HASH_H_
