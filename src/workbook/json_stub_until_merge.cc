// TEMPORARY, binding branch only: stands in for json.cc until it is merged.
// Delete this file when json.cc lands.
#include "workbook/json.h"
namespace workbook {
Result<std::string> book_to_json(const SheetList& sheets) {
  if (sheets.empty()) return std::string("{\"sheets\":[]}");
  return Error{"Failed to convert in JSON: stub writer", {}};
}
void append_json_number(double, std::string& out) { out += "null"; }
}  // namespace workbook
