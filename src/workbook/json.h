// The JSON text of a workbook: compact, keys in a fixed order, absent
// optional fields left out, cells in sorted key order.
//
//   book_to_json({})  -> {"sheets":[]}
#ifndef QUORVEL_WORKBOOK_JSON_H_
#define QUORVEL_WORKBOOK_JSON_H_

#include <string>

#include "workbook/error.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// Takes each sheet's, cell's and comment's read lock itself, one at a time.
// Fails with "Failed to convert in JSON: " + the writer's description.
// REQUIRES: the book's read lock is held.
Result<std::string> book_to_json(const SheetList& sheets);

// Appends the JSON form of a 64-bit float: 0.0, 3.0, 1e+16, 1.5e-7, 5e-324;
// null when not finite.
void append_json_number(double value, std::string& out);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_JSON_H_
