// BigAllocator and the aligned mappings under it: every array is aligned as
// asked and wholly ours, small and large alike.
#include "workbook/system/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>

namespace workbook {
namespace {

class MapAligned
    : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
};

TEST_P(MapAligned, IsAlignedAndWhole) {
  const auto [size, align] = GetParam();
  // Several in a row: the system's next mapping is seldom aligned by chance.
  void* maps[4];
  for (void*& p : maps) {
    p = map_aligned(size, align);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
    std::memset(p, 0x5a, size);
  }
  for (void* p : maps) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    EXPECT_EQ(bytes[0], 0x5a);
    EXPECT_EQ(bytes[size - 1], 0x5a);
    unmap(p, size);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndAlignments, MapAligned,
    ::testing::Values(std::tuple{std::size_t{256} << 10, std::size_t{256} << 10},
                      std::tuple{kHugePage, kHugePage},
                      std::tuple{3 * kHugePage + 4096, kHugePage},
                      std::tuple{std::size_t{4096}, kHugePage}));

TEST(BigAllocator, ArraysOfEverySizeAreWhole) {
  BigAllocator<std::uint64_t> alloc;
  for (std::size_t n : {std::size_t{1}, std::size_t{40000},
                        (kHugePage / 8) + 3, 5 * kHugePage / 8}) {
    std::uint64_t* p = alloc.allocate(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = i;
    EXPECT_EQ(p[n - 1], n - 1);
    alloc.deallocate(p, n);
  }
}

}  // namespace
}  // namespace workbook
