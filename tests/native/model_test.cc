#include <gtest/gtest.h>

#include "workbook/structs/sheet.h"

namespace workbook {
namespace {

TEST(FormatCoordinate, WritesBothNumbers) {
  EXPECT_EQ(format_coordinate({0, 0}), "Coordinate { row: 0, column: 0 }");
  EXPECT_EQ(format_coordinate({4294967295u, 65535}),
            "Coordinate { row: 4294967295, column: 65535 }");
}

}  // namespace
}  // namespace workbook
