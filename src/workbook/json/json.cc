// The JSON text of a workbook: its layout, written straight into the
// caller's growing memory.
//
// Nothing a workbook holds can make the text invalid (texts are UTF-8, numbers
// that are not finite become null, record keys are integers), so the only
// failure is running out of memory; it is reported as an error value after
// every lock has been released; the partial text stays in the caller's
// memory.
//
// Where the time goes on a large sheet, and what keeps it low:
// - The cells are written in key order, which is not the map's order, so
//   each cell is a read from a random address: the key order
//   (structs/key_order.h) sorts the holders without comparisons, and
//   json_cell_order.h fetches those a few places ahead early.
// - Writing: each cell asks for room once, for the most it can take, and is
//   then written with plain stores (json_put.h); texts are scanned eight
//   bytes at a time.
// - Fresh memory: the buffer (json_output.h) is faulted in a few MiB ahead
//   of the writing once it is 2 MiB, and the ordering arrays are mappings of
//   their own from that size on (ScratchBlock in system/memory.h says why
//   and what was tried).
#include "workbook/json/json.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workbook/json/json_cell_order.h"
#include "workbook/json/json_output.h"
#include "workbook/json/json_put.h"

namespace workbook {

namespace {

using internal::add_sizes;
using internal::kNumberRoom;
using internal::put;
using internal::put_bool;
using internal::put_integer;
using internal::put_number;
using internal::put_string;
using internal::put_text;
using internal::string_room;

// SECTION: writes that ask for their own room

void write(JsonOutput& out, std::string_view text) {
  out.commit(put_text(out.room(text.size()), text));
}

template <typename Int>
void write_integer(JsonOutput& out, Int value) {
  out.commit(put_integer(out.room(24), value));
}

void write_bool(JsonOutput& out, bool value) {
  out.commit(put_bool(out.room(5), value));
}

void write_number(JsonOutput& out, double value) {
  out.commit(put_number(out.room(kNumberRoom), value));
}

void write_string(JsonOutput& out, std::string_view text) {
  out.commit(put_string(out.room(string_room(text)), text, out.tally()));
}

// SECTION: cells

// Room for a cell besides its texts: every key, a comma before it, the
// coordinate and a value that is not a text.
constexpr std::size_t kCellRoom = 160;

// One cell, room asked once. `scratch` keeps its capacity from cell to cell.
// REQUIRES: the cell's read lock is held.
void write_cell(const Cell& cell, bool comma, JsonOutput& out,
                std::string& scratch) {
  const CellValue& value = cell.value;
  const ValueKind kind = value_kind(value);
  const std::optional<std::string>& formula = cell.formula();
  const std::optional<std::string>& style_id = cell.style_id();
  const std::optional<std::string>& hidden_value = cell.hidden_value();
  const std::string_view data_type = cell.data_type();

  std::string_view text;  // a String value, or a DateTime's text
  std::size_t room = add_sizes(kCellRoom, string_room(data_type));
  if (kind == ValueKind::kString) {
    text = std::get_if<Text>(&value)->view();
    room = add_sizes(room, string_room(text));
  } else if (kind == ValueKind::kDateTime) {
    // Digits, signs, ':', '.', 'T': nothing in it needs escaping.
    scratch.clear();
    append_datetime_text(*std::get_if<DateTime>(&value), 'T', scratch);
    text = scratch;
    room = add_sizes(room, text.size());
  }
  if (formula) room = add_sizes(room, string_room(*formula));
  if (style_id) room = add_sizes(room, string_room(*style_id));
  if (hidden_value) room = add_sizes(room, string_room(*hidden_value));

  internal::TextTally& tally = out.tally();
  char* p = out.room(room);
  if (comma) *p++ = ',';
  p = put(p, "{\"row\":");
  p = put_integer(p, cell.coordinate.row);
  p = put(p, ",\"column\":");
  p = put_integer(p, cell.coordinate.column);
  p = put(p, ",\"value\":");
  switch (kind) {
    case ValueKind::kEmpty:
      p = put(p, "null");
      break;
    case ValueKind::kString:
      p = put_string(p, text, tally);
      break;
    case ValueKind::kNumber:
      p = put_number(p, *std::get_if<double>(&value));
      break;
    case ValueKind::kInteger:
      p = put_integer(p, *std::get_if<std::int32_t>(&value));
      break;
    case ValueKind::kBool:
      p = put_bool(p, *std::get_if<bool>(&value));
      break;
    case ValueKind::kDateTime:
      *p++ = '"';
      p = put_text(p, text);
      *p++ = '"';
      break;
  }
  if (formula) {
    p = put(p, ",\"formula\":");
    p = put_string(p, *formula, tally);
  }
  p = put(p, ",\"data_type\":");
  p = put_string(p, data_type, tally);
  if (style_id) {
    p = put(p, ",\"style_id\":");
    p = put_string(p, *style_id, tally);
  }
  if (hidden_value) {
    p = put(p, ",\"hidden_value\":");
    p = put_string(p, *hidden_value, tally);
  }
  *p++ = '}';
  out.commit(p);
}

// Cells in sorted key order (json_cell_order.h). The key places a cell; the
// cell's own coordinate is what gets written (the two differ only for a cell
// shared with a copied sheet that renumbered its cells).
// REQUIRES: the sheet's read lock is held.
void write_cells(const CellMap& cells, JsonOutput& out) {
  write(out, "[");
  std::string scratch;
  bool first = true;
  internal::for_each_cell_in_key_order(cells, [&](const Shared<Cell>& holder) {
    ReadLock<Cell> cell(holder);
    write_cell(*cell, !first, out, scratch);
    first = false;
  });
  write(out, "]");
}

// SECTION: the rest of a sheet

// Calls write_one(item) for each item of items, with a comma between two.
template <typename Items, typename WriteOne>
void write_separated(JsonOutput& out, const Items& items, WriteOne write_one) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) write(out, ",");
    first = false;
    write_one(item);
  }
}

// The texts that differ between the row and the column records.
struct RecordFields {
  std::string_view records;  // "rows" or "columns", with what precedes it
  std::string_view number;   // the record's own number field
  std::string_view size;     // height or width
  std::string_view fallback; // the default size
};

constexpr RecordFields kRowFields{"\"rows\":{", "\":{\"row_num\":",
                                  ",\"height\":", "\"default_height\":"};
constexpr RecordFields kColumnFields{"\"columns\":{", "\":{\"col_num\":",
                                     ",\"width\":", "\"default_width\":"};

// REQUIRES: the sheet's read lock is held.
// The records in map order, then the default size; Number and Size are the
// record's fields that fields names.
template <auto Number, auto Size, typename Records>
void write_dimensions(const Records& records, double fallback,
                      const RecordFields& fields, JsonOutput& out) {
  write(out, "{");
  if (!records.empty()) {
    write(out, fields.records);
    write_separated(out, records, [&](const auto& entry) {
      const auto& [key, boxed] = entry;
      const auto& record = *boxed;
      write(out, "\"");
      write_integer(out, key);
      write(out, fields.number);
      write_integer(out, record.*Number);
      write(out, fields.size);
      write_number(out, record.*Size);
      write(out, ",\"hidden\":");
      write_bool(out, record.hidden);
      write(out, ",\"collapsed\":");
      write_bool(out, record.collapsed);
      write(out, ",\"level\":");
      write_integer(out, record.level);
      write(out, "}");
    });
    write(out, "},");
  }
  write(out, fields.fallback);
  write_number(out, fallback);
  write(out, "}");
}

// REQUIRES: the sheet's read lock is held.
void write_comments(const std::vector<CommentRef>& comments, JsonOutput& out) {
  write(out, "[");
  write_separated(out, comments, [&](const CommentRef& handle) {
    ReadLock<Comment> comment(handle);
    write(out, "{\"row\":");
    write_integer(out, comment->coordinate.row);
    write(out, ",\"column\":");
    write_integer(out, comment->coordinate.column);
    write(out, ",\"author\":");
    write_string(out, comment->author);
    write(out, ",\"text\":");
    write_string(out, comment->text);
    write(out, "}");
  });
  write(out, "]");
}

// REQUIRES: the sheet's read lock is held.
void write_sheet(const Sheet& sheet, JsonOutput& out) {
  write(out, "{\"name\":");
  write_string(out, sheet.name);
  write(out, ",\"sheet_state\":");
  write_string(out, sheet.sheet_state);
  write(out, ",\"merge_cells\":[");
  write_separated(out, sheet.merge_cells, [&](const MergeRange& range) {
    write(out, "[");
    write_integer(out, range.start_row);
    write(out, ",");
    write_integer(out, range.end_row);
    write(out, ",");
    write_integer(out, range.start_col);
    write(out, ",");
    write_integer(out, range.end_col);
    write(out, "]");
  });
  write(out, "],\"cells\":");
  write_cells(sheet.cells, out);
  write(out, ",\"row_dimensions\":");
  write_dimensions<&RowDimension::row_num, &RowDimension::height>(
      sheet.row_dimensions.rows, sheet.row_dimensions.default_height,
      kRowFields, out);
  write(out, ",\"column_dimensions\":");
  write_dimensions<&ColumnDimension::col_num, &ColumnDimension::width>(
      sheet.column_dimensions.columns, sheet.column_dimensions.default_width,
      kColumnFields, out);
  write(out, ",\"comments\":");
  write_comments(sheet.comments, out);
  write(out, "}");
}

Error json_error(std::string_view description) {
  std::string message = "Failed to convert in JSON: ";
  message += description;
  return Error{std::move(message), {}};
}

// REQUIRES: the book's read lock is held.
Result<JsonWritten> write_book(const SheetList& sheets, JsonOutput& out) {
  try {
    write(out, "{\"sheets\":[");
    write_separated(out, sheets, [&](const SheetRef& handle) {
      ReadLock<Sheet> sheet(handle);
      write_sheet(*sheet, out);
    });
    write(out, "]}");
    return out.finish();
  } catch (const std::bad_alloc&) {
    // Every lock is gone by now; the partial text stays the sink's.
    return json_error("out of memory");
  } catch (const std::length_error&) {
    return json_error("text too long");
  }
}

}  // namespace

Result<JsonWritten> book_to_json(const SheetList& sheets, JsonSink& sink) {
  try {
    JsonOutput out(sink);
    return write_book(sheets, out);
  } catch (const std::bad_alloc&) {
    return json_error("out of memory");
  }
}

}  // namespace workbook
