// The JSON text of a workbook: compact, keys in a fixed order, absent
// optional fields left out, cells in sorted key order.
//
//   book_to_json({}, sink)  -> {"sheets":[]} in the sink's memory
//
// Performance: one sheet of a million cells is about 60 MB of text. The
// writer fills the caller's memory (a JsonSink) directly, so the text can be
// built where it is wanted: the binding writes into the str it returns,
// sparing a second buffer and a copy.
#ifndef QUORVEL_WORKBOOK_JSON_JSON_H_
#define QUORVEL_WORKBOOK_JSON_JSON_H_

#include "workbook/error.h"
#include "workbook/json/json_text.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// Writes the text into sink's memory, which holds it as it stands when this
// returns, also after a failure. Takes each sheet's, cell's and comment's
// read lock itself, one at a time. Fails with "Failed to convert in JSON: "
// + the writer's description.
// REQUIRES: the book's read lock is held.
Result<JsonWritten> book_to_json(const SheetList& sheets, JsonSink& sink);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_JSON_JSON_H_
