// The JSON text of a workbook: compact, keys in a fixed order, absent
// optional fields left out, cells in sorted key order.
//
//   book_to_json({})  -> {"sheets":[]}
//
// Performance: one sheet of a million cells is about 60 MB of text. The text
// is built in a buffer of its own (JsonText); a large one is a mapping that
// grows without copying, so hand the text on from there rather than through
// a std::string. A caller that wants the text in memory of its own kind
// passes a JsonSink, which the writer fills directly (the binding writes
// into the str it returns, sparing a second buffer and a copy).
#ifndef QUORVEL_WORKBOOK_JSON_JSON_H_
#define QUORVEL_WORKBOOK_JSON_JSON_H_

#include "workbook/error.h"
#include "workbook/json/json_text.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// Takes each sheet's, cell's and comment's read lock itself, one at a time.
// Fails with "Failed to convert in JSON: " + the writer's description.
// REQUIRES: the book's read lock is held.
Result<JsonText> book_to_json(const SheetList& sheets);
// The same text, written into sink's memory.
Result<JsonWritten> book_to_json(const SheetList& sheets, JsonSink& sink);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_JSON_JSON_H_
