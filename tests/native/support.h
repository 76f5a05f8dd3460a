// Helpers the native tests and the benches share: ways into the library
// that production code has no use for.
#ifndef QUORVEL_TESTS_NATIVE_SUPPORT_H_
#define QUORVEL_TESTS_NATIVE_SUPPORT_H_

#include <string>
#include <vector>

#include "workbook/json/json_put.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// The handles of a sheet's cells in the map's (unspecified) iteration order,
// the order the sheet searches give their results in.
// REQUIRES: the sheet's read lock is held while the list is used.
inline std::vector<const CellRef*> map_order_cells(const CellMap& cells) {
  std::vector<const CellRef*> out;
  out.reserve(cells.map.size());
  for (const auto& entry : cells.map) out.push_back(&entry.second);
  return out;
}

// Appends the JSON form of a 64-bit float, as the JSON writer puts it: 0.0,
// 3.0, 1e+16, 1.5e-7, 5e-324; null when not finite.
inline void append_json_number(double value, std::string& out) {
  char buf[internal::kNumberRoom];
  out.append(buf, internal::put_number(buf, value));
}

}  // namespace workbook

#endif  // QUORVEL_TESTS_NATIVE_SUPPORT_H_
