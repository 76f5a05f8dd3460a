// STUB: replaced by the values work.
#include "workbook/value.h"
namespace workbook {
bool is_valid_date(std::int32_t, unsigned, unsigned) { return true; }
bool is_valid_time(unsigned, unsigned, unsigned, std::uint32_t) { return true; }
std::string_view data_type_letter(const CellValue& v) {
  static constexpr std::string_view k[] = {"s", "s", "n", "n", "b", "d"};
  return k[v.index()];
}
CellValue parse_cell_value(std::string_view text) {
  if (text.empty()) return {};
  return std::string(text);
}
std::string value_to_text(const CellValue& v) {
  std::string out;
  append_value_text(v, out);
  return out;
}
void append_value_text(const CellValue& v, std::string& out) {
  if (auto* s = std::get_if<std::string>(&v)) out += *s;
}
void append_datetime_text(const DateTime&, char, std::string&) {}
}  // namespace workbook
