// Searches over a finder's sheet list by sheet name.
//
// Each scans the list on the worker pool, taking one sheet's read lock at a
// time while it copies (or compares) the name; results point at the list's
// own handles. Names compare as whole texts, byte for byte: case and white
// space count. Safe to call from any thread.
//
// REQUIRES (all functions): the sheet list's read lock is held from before
// the call until the caller has taken its own handles to the results.
#ifndef QUORVEL_WORKBOOK_STRUCTS_FINDER_H_
#define QUORVEL_WORKBOOK_STRUCTS_FINDER_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/error.h"
#include "workbook/structs/sheet.h"

namespace workbook {

// The first sheet whose name equals name, or nullptr.
const SheetRef* finder_find_sheet_by_name(const SheetList& sheets,
                                          std::string_view name);

// The first sheet whose name contains a match of pattern, compiled as
// written (no "(?i)": case-sensitive unless the pattern says otherwise).
// Fails with the engine's message, also on an empty list, when the pattern
// does not compile. An engine failure on one name is no match.
Result<const SheetRef*> finder_find_sheet_by_regex(const SheetList& sheets,
                                                   std::string_view pattern);

// Every sheet whose name equals one of names (or none of them), in list
// order. Duplicates and the order of names do not matter.
std::vector<const SheetRef*> finder_get_sheets_with_names(
    const SheetList& sheets, std::span<const std::string> names);
std::vector<const SheetRef*> finder_get_sheets_without_names(
    const SheetList& sheets, std::span<const std::string> names);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_STRUCTS_FINDER_H_
