// Sheet: one sheet of a workbook.
//
// Every member converts its arguments before it takes the sheet's lock, and
// makes its Python result only after releasing it; what the result needs is
// copied or referenced under the lock.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/classes.h"
#include "workbook/boundary.h"
#include "workbook/query.h"
#include "workbook/search.h"
#include "workbook/structs/sheet_edit.h"

namespace binding {

namespace {

// SECTION: texts

PyObject* get_name(PyObject* self) {
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::string name;
  {
    workbook::ReadLock<workbook::Sheet> lock(sheet->native());
    name = lock->name;
  }
  return make_str(name);
}

void set_name(PyObject* self, PyObject* value) {
  std::string name = convert_arg<Text>("name", value);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  workbook::WriteLock<workbook::Sheet> lock(sheet->native());
  lock->name = std::move(name);
}

PyObject* get_sheet_state(PyObject* self) {
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::string state;
  {
    workbook::ReadLock<workbook::Sheet> lock(sheet->native());
    state = lock->sheet_state;
  }
  return make_str(state);
}

constexpr Param kSetSheetState[] = {{"state"}};
PyObject* set_sheet_state(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.set_sheet_state()", kSetSheetState, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::string state = args.get<Text>(0);
  {
    workbook::WriteLock<workbook::Sheet> lock(sheet->native());
    lock->sheet_state = std::move(state);
  }
  return make_none();
}

// SECTION: comments

// Exclusive: no other member of this object may run while the arguments are
// converted (a conversion may call back into Python).
constexpr Param kAddComment[] = {{"row"}, {"col"}, {"text"}, {"author"}};
PyObject* add_comment(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.add_comment()", kAddComment, in);
  PySheet* sheet = check_sheet(self);
  ExclusiveBorrow borrow(sheet->borrow);
  workbook::Comment comment;
  comment.coordinate.row = args.get<Row>(0);
  comment.coordinate.column = args.get<Column>(1);
  comment.text = args.get<Text>(2);
  comment.author = args.get<Text>(3);
  workbook::CommentRef shared =
      workbook::Shared<workbook::Comment>::make(std::move(comment));
  {
    workbook::WriteLock<workbook::Sheet> lock(sheet->native());
    lock->comments.push_back(std::move(shared));
  }
  return make_none();
}

PyObject* get_comments(PyObject* self) {
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::vector<workbook::CommentRef> comments;
  {
    workbook::ReadLock<workbook::Sheet> lock(sheet->native());
    comments = lock->comments;
  }
  return make_list_of(comments, [](workbook::CommentRef comment) {
    return new_py_comment(std::move(comment));
  });
}

// SECTION: cells and structure

// The largest row (column) among the cell keys, compared unsigned; 0 for a
// sheet without cells.
template <typename Get>
PyObject* max_key(PyObject* self, Get&& get) {
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  unsigned long long top = 0;
  {
    workbook::ReadLock<workbook::Sheet> lock(sheet->native());
    for (const auto& entry : lock->cells.map) {
      top = std::max<unsigned long long>(top, get(entry.first));
    }
  }
  return make_uint(top);
}

PyObject* get_max_row(PyObject* self) {
  return max_key(self, [](workbook::Coordinate c) { return c.row; });
}

PyObject* get_max_column(PyObject* self) {
  return max_key(self, [](workbook::Coordinate c) { return c.column; });
}

PyObject* get_merge_cells(PyObject* self) {
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::vector<workbook::MergeRange> ranges;
  {
    workbook::ReadLock<workbook::Sheet> lock(sheet->native());
    ranges = lock->merge_cells;
  }
  return make_list_of(ranges, [](const workbook::MergeRange& r) {
    Owned tuple = make_tuple(4);
    tuple_set(tuple.get(), 0, make_uint(r.start_row));
    tuple_set(tuple.get(), 1, make_uint(r.end_row));
    tuple_set(tuple.get(), 2, make_uint(r.start_col));
    tuple_set(tuple.get(), 3, make_uint(r.end_col));
    return tuple.release();
  });
}

// Exclusive, like add_comment.
constexpr Param kAddMergeCells[] = {
    {"start_row"}, {"end_row"}, {"start_col"}, {"end_col"}};
PyObject* add_merge_cells(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.add_merge_cells()", kAddMergeCells, in);
  PySheet* sheet = check_sheet(self);
  ExclusiveBorrow borrow(sheet->borrow);
  workbook::MergeRange range;
  range.start_row = args.get<Row>(0);
  range.end_row = args.get<Row>(1);
  range.start_col = args.get<Column>(2);
  range.end_col = args.get<Column>(3);
  {
    workbook::WriteLock<workbook::Sheet> lock(sheet->native());
    lock->merge_cells.push_back(range);
  }
  return make_none();
}

constexpr Param kCell[] = {{"row"}, {"col"}, {"value", kOptional}};
PyObject* cell(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.cell()", kCell, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  std::optional<std::string> value = args.get_optional<Text>(2);
  workbook::CellRef found;
  {
    workbook::WriteLock<workbook::Sheet> lock(sheet->native());
    found = workbook::sheet_cell(*lock, row, col, value);
  }
  return new_py_cell(std::move(found));
}

constexpr Param kDelete[] = {{"idx"}, {"amount"}};

PyObject* delete_cols(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.delete_cols()", kDelete, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint16_t idx = args.get<Column>(0);
  std::uint16_t amount = args.get<Column>(1);
  {
    workbook::WriteLock<workbook::Sheet> lock(sheet->native());
    workbook::sheet_delete_cols(*lock, idx, amount);
  }
  return make_none();
}

PyObject* delete_rows(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.delete_rows()", kDelete, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint32_t idx = args.get<Row>(0);
  std::uint32_t amount = args.get<Row>(1);
  {
    workbook::WriteLock<workbook::Sheet> lock(sheet->native());
    workbook::sheet_delete_rows(*lock, idx, amount);
  }
  return make_none();
}

// SECTION: row and column records
//
// A setter makes the record with its starting values when the key has none
// and changes one field; a getter falls back on the sheet's defaults.

workbook::RowDimension& row_record(workbook::Sheet& sheet, std::uint32_t row) {
  workbook::RowDimension fresh;
  fresh.row_num = row;
  return *sheet.row_dimensions.rows.try_emplace(row, fresh).first->second;
}

workbook::ColumnDimension& column_record(workbook::Sheet& sheet,
                                         std::uint16_t col) {
  workbook::ColumnDimension fresh;
  fresh.col_num = col;
  return *sheet.column_dimensions.columns.try_emplace(col, fresh).first->second;
}

const workbook::RowDimension* find_row_record(const workbook::Sheet& sheet,
                                              std::uint32_t row) {
  auto it = sheet.row_dimensions.rows.find(row);
  return it == sheet.row_dimensions.rows.end() ? nullptr : &*it->second;
}

const workbook::ColumnDimension* find_column_record(
    const workbook::Sheet& sheet, std::uint16_t col) {
  auto it = sheet.column_dimensions.columns.find(col);
  return it == sheet.column_dimensions.columns.end() ? nullptr : &*it->second;
}

// Parses (key, val), converts both, and runs write under the write lock.
template <typename KeyKind, typename ValKind, typename Write>
PyObject* set_record(const char* full_name, std::span<const Param> params,
                     PyObject* self, const FastArgs& in, Write&& write) {
  Args args = parse_fast(full_name, params, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  typename KeyKind::type key = args.get<KeyKind>(0);
  typename ValKind::type val = args.get<ValKind>(1);
  {
    workbook::WriteLock<workbook::Sheet> lock(sheet->native());
    write(*lock, key, val);
  }
  return make_none();
}

// Parses (key), converts it, and returns what read gives under the read lock.
template <typename KeyKind, typename Read>
auto get_record(const char* full_name, std::span<const Param> params,
                PyObject* self, const FastArgs& in, Read&& read) {
  Args args = parse_fast(full_name, params, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  typename KeyKind::type key = args.get<KeyKind>(0);
  workbook::ReadLock<workbook::Sheet> lock(sheet->native());
  return read(*lock, key);
}

constexpr Param kRowVal[] = {{"row_num"}, {"val"}};
constexpr Param kColVal[] = {{"col_num"}, {"val"}};
constexpr Param kRowNum[] = {{"row_num"}};
constexpr Param kColNum[] = {{"col_num"}};

PyObject* set_height_row(PyObject* self, const FastArgs& in) {
  return set_record<Row, Float>(
      "Sheet.set_height_row()", kRowVal, self, in,
      [](workbook::Sheet& s, std::uint32_t row, double val) {
        row_record(s, row).height = val;
      });
}

PyObject* set_hidden_row(PyObject* self, const FastArgs& in) {
  return set_record<Row, Bool>(
      "Sheet.set_hidden_row()", kRowVal, self, in,
      [](workbook::Sheet& s, std::uint32_t row, bool val) {
        row_record(s, row).hidden = val;
      });
}

PyObject* set_width_column(PyObject* self, const FastArgs& in) {
  return set_record<Column, Float>(
      "Sheet.set_width_column()", kColVal, self, in,
      [](workbook::Sheet& s, std::uint16_t col, double val) {
        column_record(s, col).width = val;
      });
}

PyObject* set_hidden_column(PyObject* self, const FastArgs& in) {
  return set_record<Column, Bool>(
      "Sheet.set_hidden_column()", kColVal, self, in,
      [](workbook::Sheet& s, std::uint16_t col, bool val) {
        column_record(s, col).hidden = val;
      });
}

PyObject* get_height_by_row(PyObject* self, const FastArgs& in) {
  return make_float(get_record<Row>(
      "Sheet.get_height_by_row()", kRowNum, self, in,
      [](const workbook::Sheet& s, std::uint32_t row) {
        const workbook::RowDimension* r = find_row_record(s, row);
        return r ? r->height : s.row_dimensions.default_height;
      }));
}

PyObject* get_hidden_by_row(PyObject* self, const FastArgs& in) {
  return make_bool(get_record<Row>(
      "Sheet.get_hidden_by_row()", kRowNum, self, in,
      [](const workbook::Sheet& s, std::uint32_t row) {
        const workbook::RowDimension* r = find_row_record(s, row);
        return r != nullptr && r->hidden;
      }));
}

PyObject* get_width_by_column(PyObject* self, const FastArgs& in) {
  return make_float(get_record<Column>(
      "Sheet.get_width_by_column()", kColNum, self, in,
      [](const workbook::Sheet& s, std::uint16_t col) {
        const workbook::ColumnDimension* c = find_column_record(s, col);
        return c ? c->width : s.column_dimensions.default_width;
      }));
}

PyObject* get_hidden_by_column(PyObject* self, const FastArgs& in) {
  return make_bool(get_record<Column>(
      "Sheet.get_hidden_by_column()", kColNum, self, in,
      [](const workbook::Sheet& s, std::uint16_t col) {
        const workbook::ColumnDimension* c = find_column_record(s, col);
        return c != nullptr && c->hidden;
      }));
}

// SECTION: queries and searches
//
// The sheet's read lock is held for the whole native search (which may run
// on the worker pool) and until each found cell has a handle of its own; the
// Cell objects are made after it is released. The interpreter lock stays
// held throughout.

// Own handles to what a search found, taken while the sheet is locked.
workbook::CellRef take(const workbook::CellRef* found) {
  return found ? *found : workbook::CellRef();
}

std::vector<workbook::CellRef> take(const std::vector<const workbook::CellRef*>& found) {
  std::vector<workbook::CellRef> out;
  out.reserve(found.size());
  for (const workbook::CellRef* cell : found) out.push_back(*cell);
  return out;
}

std::vector<workbook::CellRef> take(const std::vector<workbook::SortedEntry>& found) {
  std::vector<workbook::CellRef> out;
  out.reserve(found.size());
  for (const workbook::SortedEntry& entry : found) out.push_back(*entry.cell);
  return out;
}

// An error value stays an error value until the lock is gone.
template <typename T>
auto take(const workbook::Result<T>& found)
    -> workbook::Result<decltype(take(found.value()))> {
  if (!found.ok()) return found.error();
  return take(found.value());
}

// Runs search on the read-locked sheet and returns own handles to its
// result.
template <typename Search>
auto search_sheet(PySheet* sheet, Search&& search) {
  workbook::ReadLock<workbook::Sheet> lock(sheet->native());
  return take(search(*lock));
}

PyObject* py_result(workbook::CellRef cell) {
  if (!cell) return make_none();
  return new_py_cell(std::move(cell));
}

PyObject* py_result(std::vector<workbook::CellRef> cells) {
  return make_list_of(cells, [](workbook::CellRef cell) {
    return new_py_cell(std::move(cell));
  });
}

template <typename T>
PyObject* py_result(workbook::Result<T> result) {
  return py_result(unwrap(std::move(result)));
}

PyObject* get_cells(PyObject* self) {
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  return py_result(search_sheet(sheet, [](const workbook::Sheet& s) {
    return workbook::sheet_cells(s.cells);
  }));
}

constexpr Param kRowCol[] = {{"row"}, {"col"}};

PyObject* get_value_cell(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.get_value_cell()", kRowCol, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  std::string text;
  {
    workbook::ReadLock<workbook::Sheet> lock(sheet->native());
    text = workbook::sheet_get_value_cell(lock->cells, row, col);
  }
  return make_str(text);
}

PyObject* find_value_by_coords(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.find_value_by_coords()", kRowCol, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  std::optional<std::string> text;
  {
    workbook::ReadLock<workbook::Sheet> lock(sheet->native());
    text = workbook::sheet_find_value_by_coords(lock->cells, row, col);
  }
  return text ? make_str(*text) : make_none();
}

constexpr Param kRange[] = {{"start_row", kOptional},
                            {"end_row", kOptional},
                            {"start_col", kOptional},
                            {"end_col", kOptional}};
PyObject* get_cells_by_range(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.get_cells_by_range()", kRange, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::optional<std::uint32_t> start_row = args.get_optional<Row>(0);
  std::optional<std::uint32_t> end_row = args.get_optional<Row>(1);
  std::optional<std::uint16_t> start_col = args.get_optional<Column>(2);
  std::optional<std::uint16_t> end_col = args.get_optional<Column>(3);
  return py_result(search_sheet(sheet, [&](const workbook::Sheet& s) {
    return workbook::sheet_get_cells_by_range(s.cells, start_row, end_row,
                                              start_col, end_col);
  }));
}

// A search with one text argument, through a sheet-level wrapper.
template <auto Wrapper>
PyObject* search_by_text(const char* full_name, std::span<const Param> params,
                         PyObject* self, const FastArgs& in) {
  Args args = parse_fast(full_name, params, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::string text = args.get<Text>(0);
  return py_result(search_sheet(
      sheet, [&](const workbook::Sheet& s) { return Wrapper(s, text); }));
}

constexpr Param kValue[] = {{"value"}};
constexpr Param kRegex[] = {{"regex"}};
constexpr Param kLetter[] = {{"letter"}};

PyObject* find_cell_by_str(PyObject* self, const FastArgs& in) {
  return search_by_text<workbook::sheet_find_cell_by_str>(
      "Sheet.find_cell_by_str()", kValue, self, in);
}

PyObject* find_cells_by_str(PyObject* self, const FastArgs& in) {
  return search_by_text<workbook::sheet_find_cells_by_str>(
      "Sheet.find_cells_by_str()", kValue, self, in);
}

PyObject* find_cell_by_regex(PyObject* self, const FastArgs& in) {
  return search_by_text<workbook::sheet_find_cell_by_regex>(
      "Sheet.find_cell_by_regex()", kRegex, self, in);
}

PyObject* find_cells_by_regex(PyObject* self, const FastArgs& in) {
  return search_by_text<workbook::sheet_find_cells_by_regex>(
      "Sheet.find_cells_by_regex()", kRegex, self, in);
}

PyObject* find_cell_by_letter(PyObject* self, const FastArgs& in) {
  return search_by_text<workbook::sheet_find_cell_by_letter>(
      "Sheet.find_cell_by_letter()", kLetter, self, in);
}

constexpr Param kColRange[] = {{"start_col"}, {"end_col"}};
PyObject* find_cells_range_cols(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.find_cells_range_cols()", kColRange, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint16_t start_col = args.get<Column>(0);
  std::uint16_t end_col = args.get<Column>(1);
  return py_result(search_sheet(sheet, [&](const workbook::Sheet& s) {
    std::vector<const workbook::CellRef*> list = workbook::map_order_cells(s.cells);
    return workbook::find_cells_range_cols(start_col, end_col, list);
  }));
}

constexpr Param kRowRange[] = {{"start_row"}, {"end_row"}};
PyObject* find_cells_range_rows(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.find_cells_range_rows()", kRowRange, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint32_t start_row = args.get<Row>(0);
  std::uint32_t end_row = args.get<Row>(1);
  return py_result(search_sheet(sheet, [&](const workbook::Sheet& s) {
    std::vector<const workbook::CellRef*> list = workbook::map_order_cells(s.cells);
    return workbook::find_cells_range_rows(start_row, end_row, list);
  }));
}

// The two-pattern searches over the sorted cells.
template <auto Wrapper>
PyObject* search_by_two_patterns(const char* full_name, PyObject* self,
                                 const FastArgs& in) {
  static constexpr Param kPatterns[] = {{"before_regex"}, {"after_regex"}};
  Args args = parse_fast(full_name, kPatterns, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::string before = args.get<Text>(0);
  std::string after = args.get<Text>(1);
  return py_result(search_sheet(sheet, [&](const workbook::Sheet& s) {
    return Wrapper(s, before, after);
  }));
}

PyObject* find_cells_multi_regex(PyObject* self, const FastArgs& in) {
  return search_by_two_patterns<workbook::sheet_find_cells_multi_regex>(
      "Sheet.find_cells_multi_regex()", self, in);
}

PyObject* find_cells_between_regex(PyObject* self, const FastArgs& in) {
  return search_by_two_patterns<workbook::sheet_find_cells_between_regex>(
      "Sheet.find_cells_between_regex()", self, in);
}

constexpr Param kRegexRowStop[] = {{"regex"}, {"row_stop"}};
PyObject* find_cells_for_cols_by_regex(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.find_cells_for_cols_by_regex()", kRegexRowStop, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::string regex = args.get<Text>(0);
  std::uint32_t row_stop = args.get<Row>(1);
  return py_result(search_sheet(sheet, [&](const workbook::Sheet& s) {
    return workbook::sheet_find_cells_for_cols_by_regex(s, regex, row_stop);
  }));
}

constexpr Param kRegexColStop[] = {{"regex"}, {"col_stop"}};
PyObject* find_cells_for_rows_by_regex(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Sheet.find_cells_for_rows_by_regex()", kRegexColStop, in);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::string regex = args.get<Text>(0);
  std::uint16_t col_stop = args.get<Column>(1);
  return py_result(search_sheet(sheet, [&](const workbook::Sheet& s) {
    return workbook::sheet_find_cells_for_rows_by_regex(s, regex, col_stop);
  }));
}

// SECTION: slots

PyObject* repr(PyObject* self) {
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::string text;
  {
    workbook::ReadLock<workbook::Sheet> lock(sheet->native());
    text = "Sheet (" + lock->name +
           ") cells: " + std::to_string(lock->cells.map.size());
  }
  return make_str(text);
}

PyMethodDef kMethods[] = {
    method<set_sheet_state>("set_sheet_state",
                            "set_sheet_state($self, state)\n--\n\n"),
    method<add_merge_cells>(
        "add_merge_cells",
        "add_merge_cells($self, start_row, end_row, start_col, end_col)\n--\n\n"),
    method<add_comment>("add_comment",
                        "add_comment($self, row, col, text, author)\n--\n\n"),
    method<cell>("cell", "cell($self, row, col, value=None)\n--\n\n"),
    method<get_value_cell>("get_value_cell", "get_value_cell($self, row, col)\n--\n\n"),
    method<delete_cols>("delete_cols", "delete_cols($self, idx, amount)\n--\n\n"),
    method<delete_rows>("delete_rows", "delete_rows($self, idx, amount)\n--\n\n"),
    method<set_height_row>("set_height_row",
                           "set_height_row($self, row_num, val)\n--\n\n"),
    method<set_hidden_row>("set_hidden_row",
                           "set_hidden_row($self, row_num, val)\n--\n\n"),
    method<set_width_column>("set_width_column",
                             "set_width_column($self, col_num, val)\n--\n\n"),
    method<set_hidden_column>("set_hidden_column",
                              "set_hidden_column($self, col_num, val)\n--\n\n"),
    method<get_cells_by_range>(
        "get_cells_by_range",
        "get_cells_by_range($self, start_row=None, end_row=None, start_col=None, "
        "end_col=None)\n--\n\n"),
    method<get_height_by_row>("get_height_by_row",
                              "get_height_by_row($self, row_num)\n--\n\n"),
    method<get_hidden_by_row>("get_hidden_by_row",
                              "get_hidden_by_row($self, row_num)\n--\n\n"),
    method<get_width_by_column>("get_width_by_column",
                                "get_width_by_column($self, col_num)\n--\n\n"),
    method<get_hidden_by_column>("get_hidden_by_column",
                                 "get_hidden_by_column($self, col_num)\n--\n\n"),
    method<find_cell_by_str>("find_cell_by_str", "find_cell_by_str($self, value)\n--\n\n"),
    method<find_cells_by_str>("find_cells_by_str",
                              "find_cells_by_str($self, value)\n--\n\n"),
    method<find_cell_by_regex>("find_cell_by_regex",
                               "find_cell_by_regex($self, regex)\n--\n\n"),
    method<find_cells_by_regex>("find_cells_by_regex",
                                "find_cells_by_regex($self, regex)\n--\n\n"),
    method<find_cell_by_letter>("find_cell_by_letter",
                                "find_cell_by_letter($self, letter)\n--\n\n"),
    method<find_cells_range_cols>(
        "find_cells_range_cols", "find_cells_range_cols($self, start_col, end_col)\n--\n\n"),
    method<find_cells_range_rows>(
        "find_cells_range_rows", "find_cells_range_rows($self, start_row, end_row)\n--\n\n"),
    method<find_cells_multi_regex>(
        "find_cells_multi_regex",
        "find_cells_multi_regex($self, before_regex, after_regex)\n--\n\n"),
    method<find_cells_between_regex>(
        "find_cells_between_regex",
        "find_cells_between_regex($self, before_regex, after_regex)\n--\n\n"),
    method<find_cells_for_cols_by_regex>(
        "find_cells_for_cols_by_regex",
        "find_cells_for_cols_by_regex($self, regex, row_stop)\n--\n\n"),
    method<find_cells_for_rows_by_regex>(
        "find_cells_for_rows_by_regex",
        "find_cells_for_rows_by_regex($self, regex, col_stop)\n--\n\n"),
    method<find_value_by_coords>("find_value_by_coords",
                                 "find_value_by_coords($self, row, col)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    attribute<get_name, set_name>("name"),
    getter<get_sheet_state>("sheet_state"),
    getter<get_max_row>("max_row"),
    getter<get_max_column>("max_column"),
    getter<get_cells>("cells"),
    getter<get_merge_cells>("merge_cells"),
    getter<get_comments>("comments"),
    kGetSetsEnd,
};

PyTypeObject* cached_type = nullptr;

}  // namespace

PyTypeObject* build_type_object_sheet() {
  ClassSpec spec;
  spec.name = "quorvel.Sheet";
  spec.basicsize = sizeof(PySheet);
  spec.repr = repr_entry<repr>;
  spec.dealloc = dealloc_object<PySheet>;
  spec.methods = kMethods;
  spec.getsets = kGetSets;
  return build_class(spec);
}

PyTypeObject* type_object_sheet() {
  return lazy_class(cached_type, build_type_object_sheet);
}

PySheet* check_sheet(PyObject* obj) {
  return check_object<PySheet>(obj, type_object_sheet, "Sheet");
}

PyObject* new_py_sheet(workbook::SheetRef sheet) {
  return new_object<PySheet>(type_object_sheet, "Sheet", std::move(sheet));
}

workbook::SheetRef extract_sheet(PyObject* obj) {
  try {
    PySheet* sheet = check_sheet(obj);
    SharedBorrow borrow(sheet->borrow);
    return sheet->ref();
  } catch (const PyErrorSet&) {
    prefix_argument_error("sheet");
    throw;
  }
}

}  // namespace binding
