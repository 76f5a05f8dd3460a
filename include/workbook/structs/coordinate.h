// Coordinates, merged ranges and row and column records of a sheet: plain
// values, guarded by whatever lock guards the record that holds them.
#ifndef QUORVEL_WORKBOOK_STRUCTS_COORDINATE_H_
#define QUORVEL_WORKBOOK_STRUCTS_COORDINATE_H_

#include <compare>
#include <cstdint>
#include <string>

namespace workbook {

// A cell's or comment's position; also the key of a sheet's cell map.
// Compares by row, then column, both unsigned.
struct Coordinate {
  std::uint32_t row = 0;
  std::uint16_t column = 0;

  // Row in the high bits, column in the low ones: orders like the pair.
  std::uint64_t packed() const {
    return (std::uint64_t{row} << 16) | std::uint64_t{column};
  }
  friend bool operator==(const Coordinate&, const Coordinate&) = default;
  friend auto operator<=>(const Coordinate& a, const Coordinate& b) {
    return a.packed() <=> b.packed();
  }
};

// "Coordinate { row: 3, column: 2 }".
std::string format_coordinate(Coordinate c);

// Stored unchanged: a start may exceed its end; overlaps are allowed.
struct MergeRange {
  std::uint32_t start_row = 0;
  std::uint32_t end_row = 0;
  std::uint16_t start_col = 0;
  std::uint16_t end_col = 0;
};

inline constexpr double kDefaultRowHeight = 20.0;
inline constexpr double kDefaultColumnWidth = 22.5;

struct RowDimension {
  std::uint32_t row_num = 0;
  double height = kDefaultRowHeight;
  bool hidden = false;
  bool collapsed = false;
  std::uint32_t level = 0;
};

struct ColumnDimension {
  std::uint16_t col_num = 0;
  double width = kDefaultColumnWidth;
  bool hidden = false;
  bool collapsed = false;
  std::uint32_t level = 0;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_STRUCTS_COORDINATE_H_
