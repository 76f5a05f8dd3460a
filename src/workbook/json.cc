// The JSON text of a workbook, written straight into one growing buffer.
//
// Nothing a workbook holds can make the text invalid (texts are UTF-8, numbers
// that are not finite become null, record keys are integers), so the only
// failure is running out of memory; it is reported as an error value after
// every lock has been released and the partial text freed.
#include "workbook/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace workbook {
namespace {

constexpr std::size_t kInitialCapacity = 128;

template <typename Int>
void append_integer(Int value, std::string& out) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 characters hold any 64-bit integer
  out.append(buf, end);
}

void append_bool(bool value, std::string& out) {
  out += value ? std::string_view("true") : std::string_view("false");
}

// Quotation mark, backslash and the control bytes are escaped; every other
// byte (0x7F, '/', each byte of a non-ASCII character) is copied as it is.
void append_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_cell_value(const CellValue& value, std::string& out) {
  switch (value_kind(value)) {
    case ValueKind::kEmpty:
      out += "null";
      break;
    case ValueKind::kString:
      append_json_string(std::get<Text>(value), out);
      break;
    case ValueKind::kNumber:
      append_json_number(std::get<double>(value), out);
      break;
    case ValueKind::kInteger:
      append_integer(std::get<std::int32_t>(value), out);
      break;
    case ValueKind::kBool:
      append_bool(std::get<bool>(value), out);
      break;
    case ValueKind::kDateTime:
      // Digits, signs, ':', '.', 'T': nothing in it needs escaping.
      out += '"';
      append_datetime_text(std::get<DateTime>(value), 'T', out);
      out += '"';
      break;
  }
}

void append_optional_field(std::string_view key,
                           const std::optional<std::string>& text,
                           std::string& out) {
  if (!text) return;
  out += key;
  append_json_string(*text, out);
}

// REQUIRES: the cell's read lock is held.
void append_cell(const Cell& cell, std::string& out) {
  out += "{\"row\":";
  append_integer(cell.coordinate.row, out);
  out += ",\"column\":";
  append_integer(cell.coordinate.column, out);
  out += ",\"value\":";
  append_cell_value(cell.value, out);
  append_optional_field(",\"formula\":", cell.formula(), out);
  out += ",\"data_type\":";
  append_json_string(cell.data_type(), out);
  append_optional_field(",\"style_id\":", cell.style_id(), out);
  append_optional_field(",\"hidden_value\":", cell.hidden_value(), out);
  out += '}';
}

// Cells in sorted key order. The key places a cell; the cell's own coordinate
// is what gets written (the two differ only for a cell shared with a copied
// sheet that renumbered its cells).
// REQUIRES: the sheet's read lock is held.
void append_cells(const CellMap& cells, std::string& out) {
  using Entry = std::pair<Coordinate, const CellRef*>;
  std::vector<Entry> entries;
  entries.reserve(cells.map.size());
  for (const auto& [key, handle] : cells.map) entries.emplace_back(key, &handle);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) {
              return a.first.packed() < b.first.packed();
            });

  out += '[';
  bool first = true;
  for (const Entry& entry : entries) {
    if (!first) out += ',';
    first = false;
    ReadLock<Cell> cell(*entry.second);
    append_cell(*cell, out);
  }
  out += ']';
}

// The row and column records are written alike; a kind names the map, the
// fields and the default that differ.
struct RowRecords {
  using Dimensions = RowDimensions;
  static constexpr auto kRecords = &RowDimensions::rows;
  static constexpr auto kNumber = &RowDimension::row_num;
  static constexpr auto kSize = &RowDimension::height;
  static constexpr auto kDefault = &RowDimensions::default_height;
  static constexpr std::string_view kRecordsField = "\"rows\":{";
  static constexpr std::string_view kNumberField = "\":{\"row_num\":";
  static constexpr std::string_view kSizeField = ",\"height\":";
  static constexpr std::string_view kDefaultField = "\"default_height\":";
};

struct ColumnRecords {
  using Dimensions = ColumnDimensions;
  static constexpr auto kRecords = &ColumnDimensions::columns;
  static constexpr auto kNumber = &ColumnDimension::col_num;
  static constexpr auto kSize = &ColumnDimension::width;
  static constexpr auto kDefault = &ColumnDimensions::default_width;
  static constexpr std::string_view kRecordsField = "\"columns\":{";
  static constexpr std::string_view kNumberField = "\":{\"col_num\":";
  static constexpr std::string_view kSizeField = ",\"width\":";
  static constexpr std::string_view kDefaultField = "\"default_width\":";
};

// REQUIRES: the sheet's read lock is held.
template <typename Kind>
void append_dimensions(const typename Kind::Dimensions& dims,
                       std::string& out) {
  const auto& records = dims.*Kind::kRecords;
  out += '{';
  if (!records.empty()) {
    out += Kind::kRecordsField;
    bool first = true;
    for (const auto& [key, boxed] : records) {
      if (!first) out += ',';
      first = false;
      const auto& record = *boxed;
      out += '"';
      append_integer(key, out);
      out += Kind::kNumberField;
      append_integer(record.*Kind::kNumber, out);
      out += Kind::kSizeField;
      append_json_number(record.*Kind::kSize, out);
      out += ",\"hidden\":";
      append_bool(record.hidden, out);
      out += ",\"collapsed\":";
      append_bool(record.collapsed, out);
      out += ",\"level\":";
      append_integer(record.level, out);
      out += '}';
    }
    out += "},";
  }
  out += Kind::kDefaultField;
  append_json_number(dims.*Kind::kDefault, out);
  out += '}';
}

// REQUIRES: the sheet's read lock is held.
void append_comments(const std::vector<CommentRef>& comments,
                     std::string& out) {
  out += '[';
  bool first = true;
  for (const CommentRef& handle : comments) {
    if (!first) out += ',';
    first = false;
    ReadLock<Comment> comment(handle);
    out += "{\"row\":";
    append_integer(comment->coordinate.row, out);
    out += ",\"column\":";
    append_integer(comment->coordinate.column, out);
    out += ",\"author\":";
    append_json_string(comment->author, out);
    out += ",\"text\":";
    append_json_string(comment->text, out);
    out += '}';
  }
  out += ']';
}

// REQUIRES: the sheet's read lock is held.
void append_sheet(const Sheet& sheet, std::string& out) {
  out += "{\"name\":";
  append_json_string(sheet.name, out);
  out += ",\"sheet_state\":";
  append_json_string(sheet.sheet_state, out);
  out += ",\"merge_cells\":[";
  bool first = true;
  for (const MergeRange& range : sheet.merge_cells) {
    if (!first) out += ',';
    first = false;
    out += '[';
    append_integer(range.start_row, out);
    out += ',';
    append_integer(range.end_row, out);
    out += ',';
    append_integer(range.start_col, out);
    out += ',';
    append_integer(range.end_col, out);
    out += ']';
  }
  out += "],\"cells\":";
  append_cells(sheet.cells, out);
  out += ",\"row_dimensions\":";
  append_dimensions<RowRecords>(sheet.row_dimensions, out);
  out += ",\"column_dimensions\":";
  append_dimensions<ColumnRecords>(sheet.column_dimensions, out);
  out += ",\"comments\":";
  append_comments(sheet.comments, out);
  out += '}';
}

Error json_error(std::string_view description) {
  std::string message = "Failed to convert in JSON: ";
  message += description;
  return Error{std::move(message), {}};
}

}  // namespace

void append_json_number(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }

  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]xx".
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, std::fabs(value),
                                 std::chars_format::scientific);
  (void)ec;  // 32 characters hold any double in this form
  const char* e_pos = std::find(sci, end, 'e');
  char digits[20];
  std::size_t n = 0;
  for (const char* p = sci; p != e_pos; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int exp = 0;
  const char* exp_start = e_pos + 1;
  if (*exp_start == '+') ++exp_start;
  std::from_chars(exp_start, end, exp);

  const auto count = static_cast<int>(n);
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, n);
    } else if (exp >= count - 1) {
      out.append(digits, n);
      out.append(static_cast<std::size_t>(exp + 1 - count), '0');
      out += ".0";
    } else {
      const auto whole = static_cast<std::size_t>(exp + 1);
      out.append(digits, whole);
      out += '.';
      out.append(digits + whole, n - whole);
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += exp < 0 ? "e-" : "e+";
  append_integer(exp < 0 ? -exp : exp, out);
}

Result<std::string> book_to_json(const SheetList& sheets) {
  try {
    std::string out;
    out.reserve(kInitialCapacity);
    out += "{\"sheets\":[";
    bool first = true;
    for (const SheetRef& handle : sheets) {
      if (!first) out += ',';
      first = false;
      ReadLock<Sheet> sheet(handle);
      append_sheet(*sheet, out);
    }
    out += "]}";
    return out;
  } catch (const std::bad_alloc&) {
    // The partial text and every lock are gone by now.
    return json_error("out of memory");
  } catch (const std::length_error&) {
    return json_error("text too long");
  }
}

}  // namespace workbook
