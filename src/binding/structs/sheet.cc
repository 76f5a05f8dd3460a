// Sheet: one sheet of a workbook.
//
// Every member converts its arguments before it takes the sheet's lock, and
// makes its Python result only after releasing it; what the result needs is
// copied or referenced under the lock. The getters, lookups and searches it
// shares with ReadableSheet are in sheet_search.h.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/classes.h"
#include "binding/structs/sheet_search.h"
#include "workbook/boundary.h"
#include "workbook/query.h"
#include "workbook/search.h"
#include "workbook/structs/sheet_edit.h"

namespace binding {

namespace {

// SECTION: texts

void set_name(PyObject* self, PyObject* value) {
  std::string name = convert_arg<Text>("name", value);
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  workbook::WriteLock<workbook::Sheet> lock(sheet->native());
  lock->name = std::move(name);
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

// The value as Text converts it (same checks, same errors), but read in
// place: the UTF-8 form a str keeps of itself lives as long as the str, which
// the caller holds for the call. Left out or None: nullopt.
std::optional<std::string_view> value_text(PyObject* obj) {
  if (obj == nullptr || obj == Py_None) return std::nullopt;
  if (!PyUnicode_Check(obj)) convert_arg<Text>("value", obj);  // raises
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) {
    prefix_argument_error("value");
    throw_pending();
  }
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

// The body of Sheet.cell once the arguments are sorted out (value may be
// nullptr: left out).
PyObject* cell_at(PyObject* self, PyObject* row_arg, PyObject* col_arg,
                  PyObject* value_arg) {
  PySheet* sheet = check_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint32_t row = convert_arg<Row>("row", row_arg);
  std::uint16_t col = convert_arg<Column>("col", col_arg);
  std::optional<std::string_view> value = value_text(value_arg);
  workbook::CellRef found;
  {
    workbook::WriteLock<workbook::Sheet> lock(sheet->native());
    found = workbook::sheet_cell(*lock, row, col, value);
  }
  return new_py_cell(std::move(found));
}

constexpr Param kCell[] = {{"row"}, {"col"}, {"value", kOptional}};
PyObject* cell(PyObject* self, const FastArgs& in) {
  // Most calls give two or three arguments by position, which always parse;
  // they skip the parser. Both ways convert in the same order.
  const Py_ssize_t nargs = PyVectorcall_NARGS(in.nargs);
  if (in.kwnames == nullptr && (nargs == 2 || nargs == 3)) {
    return cell_at(self, in.args[0], in.args[1],
                   nargs == 3 ? in.args[2] : nullptr);
  }
  Args args = parse_fast("Sheet.cell()", kCell, in);
  return cell_at(self, args.object(0), args.object(1), args.object(2));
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
    method<set_sheet_state>(
        "set_sheet_state", "set_sheet_state($self, state)\n--\n\n"),
    method<add_merge_cells>(
        "add_merge_cells",
        "add_merge_cells($self, start_row, end_row, start_col, "
        "end_col)\n--\n\n"),
    method<add_comment>(
        "add_comment", "add_comment($self, row, col, text, author)\n--\n\n"),
    method<cell>("cell", "cell($self, row, col, value=None)\n--\n\n"),
    method<sheet_search::get_value_cell<PySheet>>(
        "get_value_cell", "get_value_cell($self, row, col)\n--\n\n"),
    method<delete_cols>(
        "delete_cols", "delete_cols($self, idx, amount)\n--\n\n"),
    method<delete_rows>(
        "delete_rows", "delete_rows($self, idx, amount)\n--\n\n"),
    method<set_height_row>(
        "set_height_row", "set_height_row($self, row_num, val)\n--\n\n"),
    method<set_hidden_row>(
        "set_hidden_row", "set_hidden_row($self, row_num, val)\n--\n\n"),
    method<set_width_column>(
        "set_width_column", "set_width_column($self, col_num, val)\n--\n\n"),
    method<set_hidden_column>(
        "set_hidden_column", "set_hidden_column($self, col_num, val)\n--\n\n"),
    method<sheet_search::get_cells_by_range<PySheet>>(
        "get_cells_by_range",
        "get_cells_by_range($self, start_row=None, end_row=None, "
        "start_col=None, end_col=None)\n--\n\n"),
    method<get_height_by_row>(
        "get_height_by_row", "get_height_by_row($self, row_num)\n--\n\n"),
    method<get_hidden_by_row>(
        "get_hidden_by_row", "get_hidden_by_row($self, row_num)\n--\n\n"),
    method<get_width_by_column>(
        "get_width_by_column", "get_width_by_column($self, col_num)\n--\n\n"),
    method<get_hidden_by_column>(
        "get_hidden_by_column", "get_hidden_by_column($self, col_num)\n--\n\n"),
    method<sheet_search::find_cell_by_str<PySheet>>(
        "find_cell_by_str", "find_cell_by_str($self, value)\n--\n\n"),
    method<sheet_search::find_cells_by_str<PySheet>>(
        "find_cells_by_str", "find_cells_by_str($self, value)\n--\n\n"),
    method<sheet_search::find_cell_by_regex<PySheet>>(
        "find_cell_by_regex", "find_cell_by_regex($self, regex)\n--\n\n"),
    method<sheet_search::find_cells_by_regex<PySheet>>(
        "find_cells_by_regex", "find_cells_by_regex($self, regex)\n--\n\n"),
    method<sheet_search::find_cell_by_letter<PySheet>>(
        "find_cell_by_letter", "find_cell_by_letter($self, letter)\n--\n\n"),
    method<sheet_search::find_cells_range_cols<PySheet>>(
        "find_cells_range_cols",
        "find_cells_range_cols($self, start_col, end_col)\n--\n\n"),
    method<sheet_search::find_cells_range_rows<PySheet>>(
        "find_cells_range_rows",
        "find_cells_range_rows($self, start_row, end_row)\n--\n\n"),
    method<sheet_search::find_cells_multi_regex<PySheet>>(
        "find_cells_multi_regex",
        "find_cells_multi_regex($self, before_regex, after_regex)\n--\n\n"),
    method<sheet_search::find_cells_between_regex<PySheet>>(
        "find_cells_between_regex",
        "find_cells_between_regex($self, before_regex, after_regex)\n--\n\n"),
    method<sheet_search::find_cells_for_cols_by_regex<PySheet>>(
        "find_cells_for_cols_by_regex",
        "find_cells_for_cols_by_regex($self, regex, row_stop)\n--\n\n"),
    method<sheet_search::find_cells_for_rows_by_regex<PySheet>>(
        "find_cells_for_rows_by_regex",
        "find_cells_for_rows_by_regex($self, regex, col_stop)\n--\n\n"),
    method<sheet_search::find_value_by_coords<PySheet>>(
        "find_value_by_coords",
        "find_value_by_coords($self, row, col)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    attribute<sheet_search::get_name<PySheet>, set_name>("name"),
    getter<sheet_search::get_sheet_state<PySheet>>("sheet_state"),
    getter<sheet_search::get_max_row<PySheet>>("max_row"),
    getter<sheet_search::get_max_column<PySheet>>("max_column"),
    getter<sheet_search::get_cells<PySheet>>("cells"),
    getter<sheet_search::get_merge_cells<PySheet>>("merge_cells"),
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
