#include "workbook/spare_mappings.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace workbook::internal {
namespace {

std::size_t page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

char* map_pages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

// Whether the page at p is mapped in this process.
bool mapped(const char* p) {
  unsigned char resident;
  return mincore(const_cast<char*>(p), page(), &resident) == 0 ||
         errno != ENOMEM;
}

// Waits until nothing is kept and p is unmapped; false after timeout.
bool released_within(const char* p, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (spare_mapping_bytes() != 0 || mapped(p)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A taken mapping is the kept one with its pages as they were left, and
// sizes are whole pages; a block much smaller than a kept mapping does not
// take it, nor does one larger.
TEST(SpareMappings, TakenBackOnlyWhenTheSizeFits) {
  release_spare_mappings();
  const std::size_t size = 16 * page();
  char* p = map_pages(size);
  ASSERT_NE(p, nullptr);
  std::memset(p, 'x', size);
  std::vector<SpareMapping> maps = {{p, size - 100}};
  keep_spare_mappings(maps);
  EXPECT_TRUE(maps.empty());
  EXPECT_EQ(spare_mapping_bytes(), size);

  EXPECT_EQ(take_spare_mapping(size + 1).start, nullptr);  // too small
  EXPECT_EQ(take_spare_mapping(size / 2).start, nullptr);  // too large
  SpareMapping m = take_spare_mapping(size - 2 * page());
  EXPECT_EQ(m.start, p);
  EXPECT_EQ(m.size, size);
  EXPECT_EQ(spare_mapping_bytes(), 0u);
  EXPECT_EQ(m.start[size - 1], 'x');
  EXPECT_EQ(take_spare_mapping(size).start, nullptr);  // taken once only
  munmap(m.start, m.size);
}

// What nobody takes is unmapped by the releaser once it has been kept for
// kKeepFor, without a further call; and again after the releaser ended.
TEST(SpareMappings, UnmappedAfterTheirTime) {
  release_spare_mappings();
  for (int round = 0; round < 2; ++round) {
    const std::size_t size = 8 * page();
    char* a = map_pages(size);
    char* b = map_pages(size);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a[0] = b[0] = 1;
    const auto kept = std::chrono::steady_clock::now();
    std::vector<SpareMapping> maps = {{a, size}, {b, size}};
    keep_spare_mappings(maps);
    EXPECT_TRUE(mapped(a));
    ASSERT_TRUE(released_within(a, kKeepFor + std::chrono::seconds(10)));
    EXPECT_FALSE(mapped(b));
    EXPECT_GE(std::chrono::steady_clock::now() - kept, kKeepFor);
  }
}

TEST(SpareMappings, ReleasedAtOnceOnRequest) {
  const std::size_t size = 4 * page();
  char* p = map_pages(size);
  ASSERT_NE(p, nullptr);
  std::vector<SpareMapping> maps = {{p, size}};
  keep_spare_mappings(maps);
  release_spare_mappings();
  EXPECT_EQ(spare_mapping_bytes(), 0u);
  EXPECT_FALSE(mapped(p));
}

}  // namespace
}  // namespace workbook::internal
