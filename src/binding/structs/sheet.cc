// Sheet: one sheet of a workbook.
//
// Every member converts its arguments before it takes the sheet's lock, and
// makes its Python result only after releasing it; what the result needs is
// copied or referenced under the lock. The getters, lookups and searches it
// shares with ReadableSheet are in sheet_search.h.
#include <cstdint>
#include <optional>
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
  write_locked(check<PySheet>(self),
               [&](workbook::Sheet& s) { s.name = std::move(name); });
}

constexpr Decl kSetSheetState{"set_sheet_state", {{"state"}}};
PyObject* set_sheet_state(PySheet* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string state = args.get<Text>(0);
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
    lock->sheet_state = std::move(state);
  }
  return make_none();
}

// SECTION: comments

// Exclusive: no other member of this object may run while the arguments are
// converted (a conversion may call back into Python).
constexpr Decl kAddComment{"add_comment",
                           {{"row"}, {"col"}, {"text"}, {"author"}}};
PyObject* add_comment(PySheet* self, const Args& args) {
  ExclusiveBorrow borrow(self->borrow);
  workbook::Comment comment;
  comment.coordinate.row = args.get<Row>(0);
  comment.coordinate.column = args.get<Column>(1);
  comment.text = args.get<Text>(2);
  comment.author = args.get<Text>(3);
  workbook::CommentRef shared =
      workbook::Shared<workbook::Comment>::make(std::move(comment));
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
    lock->comments.push_back(std::move(shared));
  }
  return make_none();
}

PyObject* get_comments(PySheet* self) {
  SharedBorrow borrow(self->borrow);
  std::vector<workbook::CommentRef> comments =
      read_native(self, [](const workbook::Sheet& s) { return s.comments; });
  return make_list_of(comments, new_py<PyComment>);
}

// SECTION: cells and structure

// Exclusive, like add_comment.
constexpr Decl kAddMergeCells{
    "add_merge_cells",
    {{"start_row"}, {"end_row"}, {"start_col"}, {"end_col"}}};
PyObject* add_merge_cells(PySheet* self, const Args& args) {
  ExclusiveBorrow borrow(self->borrow);
  workbook::MergeRange range;
  range.start_row = args.get<Row>(0);
  range.end_row = args.get<Row>(1);
  range.start_col = args.get<Column>(2);
  range.end_col = args.get<Column>(3);
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
    lock->merge_cells.push_back(range);
  }
  return make_none();
}

constexpr Decl kCell{"cell", {{"row"}, {"col"}, {"value", kOptional}}};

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
PyObject* cell_at(PySheet* self, PyObject* row_arg, PyObject* col_arg,
                  PyObject* value_arg) {
  SharedBorrow borrow(self->borrow);
  std::uint32_t row = convert_arg<Row>("row", row_arg);
  std::uint16_t col = convert_arg<Column>("col", col_arg);
  std::optional<std::string_view> value = value_text(value_arg);
  workbook::CellRef found;
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
    found = workbook::sheet_cell(*lock, row, col, value);
  }
  return new_py<PyCell>(std::move(found));
}

// Sheet.cell's own entry: most calls give two or three arguments by
// position, which always parse, so they skip the parser. Both ways convert
// in the same order.
PyObject* cell_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  return guard([&] {
    const Py_ssize_t n = PyVectorcall_NARGS(nargs);
    if (kwnames == nullptr && (n == 2 || n == 3)) {
      return cell_at(check<PySheet>(self), args[0], args[1],
                     n == 3 ? args[2] : nullptr);
    }
    Args parsed = parse<PySheet, kCell>(FastArgs{args, nargs, kwnames});
    return cell_at(check<PySheet>(self), parsed.object(0), parsed.object(1),
                   parsed.object(2));
  });
}

constexpr Decl kDeleteCols{"delete_cols", {{"idx"}, {"amount"}}};
PyObject* delete_cols(PySheet* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint16_t idx = args.get<Column>(0);
  std::uint16_t amount = args.get<Column>(1);
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
    workbook::sheet_delete_cols(*lock, idx, amount);
  }
  return make_none();
}

constexpr Decl kDeleteRows = renamed(kDeleteCols, "delete_rows");
PyObject* delete_rows(PySheet* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint32_t idx = args.get<Row>(0);
  std::uint32_t amount = args.get<Row>(1);
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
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

// Converts (key, val) and runs write under the write lock.
template <typename KeyKind, typename ValKind, typename Write>
PyObject* set_record(PySheet* self, const Args& args, Write&& write) {
  SharedBorrow borrow(self->borrow);
  typename KeyKind::type key = args.get<KeyKind>(0);
  typename ValKind::type val = args.get<ValKind>(1);
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
    write(*lock, key, val);
  }
  return make_none();
}

// Converts (key) and returns what read gives under the read lock.
template <typename KeyKind, typename Read>
auto get_record(PySheet* self, const Args& args, Read&& read) {
  SharedBorrow borrow(self->borrow);
  typename KeyKind::type key = args.get<KeyKind>(0);
  workbook::ReadLock<workbook::Sheet> lock(self->native());
  return read(*lock, key);
}

constexpr Decl kSetHeightRow{"set_height_row", {{"row_num"}, {"val"}}};
PyObject* set_height_row(PySheet* self, const Args& args) {
  return set_record<Row, Float>(
      self, args, [](workbook::Sheet& s, std::uint32_t row, double val) {
        row_record(s, row).height = val;
      });
}

constexpr Decl kSetHiddenRow = renamed(kSetHeightRow, "set_hidden_row");
PyObject* set_hidden_row(PySheet* self, const Args& args) {
  return set_record<Row, Bool>(
      self, args, [](workbook::Sheet& s, std::uint32_t row, bool val) {
        row_record(s, row).hidden = val;
      });
}

constexpr Decl kSetWidthColumn{"set_width_column", {{"col_num"}, {"val"}}};
PyObject* set_width_column(PySheet* self, const Args& args) {
  return set_record<Column, Float>(
      self, args, [](workbook::Sheet& s, std::uint16_t col, double val) {
        column_record(s, col).width = val;
      });
}

constexpr Decl kSetHiddenColumn = renamed(kSetWidthColumn, "set_hidden_column");
PyObject* set_hidden_column(PySheet* self, const Args& args) {
  return set_record<Column, Bool>(
      self, args, [](workbook::Sheet& s, std::uint16_t col, bool val) {
        column_record(s, col).hidden = val;
      });
}

constexpr Decl kGetHeightByRow{"get_height_by_row", {{"row_num"}}};
PyObject* get_height_by_row(PySheet* self, const Args& args) {
  return make_float(get_record<Row>(
      self, args, [](const workbook::Sheet& s, std::uint32_t row) {
        const workbook::RowDimension* r = find_row_record(s, row);
        return r ? r->height : s.row_dimensions.default_height;
      }));
}

constexpr Decl kGetHiddenByRow = renamed(kGetHeightByRow, "get_hidden_by_row");
PyObject* get_hidden_by_row(PySheet* self, const Args& args) {
  return make_bool(get_record<Row>(
      self, args, [](const workbook::Sheet& s, std::uint32_t row) {
        const workbook::RowDimension* r = find_row_record(s, row);
        return r != nullptr && r->hidden;
      }));
}

constexpr Decl kGetWidthByColumn{"get_width_by_column", {{"col_num"}}};
PyObject* get_width_by_column(PySheet* self, const Args& args) {
  return make_float(get_record<Column>(
      self, args, [](const workbook::Sheet& s, std::uint16_t col) {
        const workbook::ColumnDimension* c = find_column_record(s, col);
        return c ? c->width : s.column_dimensions.default_width;
      }));
}

constexpr Decl kGetHiddenByColumn =
    renamed(kGetWidthByColumn, "get_hidden_by_column");
PyObject* get_hidden_by_column(PySheet* self, const Args& args) {
  return make_bool(get_record<Column>(
      self, args, [](const workbook::Sheet& s, std::uint16_t col) {
        const workbook::ColumnDimension* c = find_column_record(s, col);
        return c != nullptr && c->hidden;
      }));
}

// SECTION: slots

PyObject* repr(PySheet* self) {
  SharedBorrow borrow(self->borrow);
  return make_str(read_native(self, [](const workbook::Sheet& s) {
    return "Sheet (" + s.name +
           ") cells: " + std::to_string(s.cells.map.size());
  }));
}

namespace search = sheet_search;

PyMethodDef kMethods[] = {
    method<PySheet, kSetSheetState, set_sheet_state>(),
    method<PySheet, kAddMergeCells, add_merge_cells>(),
    method<PySheet, kAddComment, add_comment>(),
    {kCell.name, as_cfunction(cell_entry), METH_FASTCALL | METH_KEYWORDS,
     static_text<SignatureText<kCell, true>>()},
    method<PySheet, search::kGetValueCell, search::get_value_cell<PySheet>>(),
    method<PySheet, kDeleteCols, delete_cols>(),
    method<PySheet, kDeleteRows, delete_rows>(),
    method<PySheet, kSetHeightRow, set_height_row>(),
    method<PySheet, kSetHiddenRow, set_hidden_row>(),
    method<PySheet, kSetWidthColumn, set_width_column>(),
    method<PySheet, kSetHiddenColumn, set_hidden_column>(),
    method<PySheet, search::kGetCellsByRange,
           search::get_cells_by_range<PySheet>>(),
    method<PySheet, kGetHeightByRow, get_height_by_row>(),
    method<PySheet, kGetHiddenByRow, get_hidden_by_row>(),
    method<PySheet, kGetWidthByColumn, get_width_by_column>(),
    method<PySheet, kGetHiddenByColumn, get_hidden_by_column>(),
    method<PySheet, search::kFindCellByStr,
           search::find_cell_by_str<PySheet>>(),
    method<PySheet, search::kFindCellsByStr,
           search::find_cells_by_str<PySheet>>(),
    method<PySheet, search::kFindCellByRegex,
           search::find_cell_by_regex<PySheet>>(),
    method<PySheet, search::kFindCellsByRegex,
           search::find_cells_by_regex<PySheet>>(),
    method<PySheet, search::kFindCellByLetter,
           search::find_cell_by_letter<PySheet>>(),
    method<PySheet, search::kFindCellsRangeCols,
           search::find_cells_range_cols<PySheet>>(),
    method<PySheet, search::kFindCellsRangeRows,
           search::find_cells_range_rows<PySheet>>(),
    method<PySheet, search::kFindCellsMultiRegex,
           search::find_cells_multi_regex<PySheet>>(),
    method<PySheet, search::kFindCellsBetweenRegex,
           search::find_cells_between_regex<PySheet>>(),
    method<PySheet, search::kFindCellsForColsByRegex,
           search::find_cells_for_cols_by_regex<PySheet>>(),
    method<PySheet, search::kFindCellsForRowsByRegex,
           search::find_cells_for_rows_by_regex<PySheet>>(),
    method<PySheet, search::kFindValueByCoords,
           search::find_value_by_coords<PySheet>>(),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    attribute<PySheet, search::get_name<PySheet>, set_name>("name"),
    getter<PySheet, search::get_sheet_state<PySheet>>("sheet_state"),
    getter<PySheet, search::get_max_row<PySheet>>("max_row"),
    getter<PySheet, search::get_max_column<PySheet>>("max_column"),
    getter<PySheet, search::get_cells<PySheet>>("cells"),
    getter<PySheet, search::get_merge_cells<PySheet>>("merge_cells"),
    getter<PySheet, get_comments>("comments"),
    kGetSetsEnd,
};

}  // namespace

ClassSpec PySheet::spec() {
  return {.repr = repr_entry<PySheet, repr>,
          .methods = kMethods,
          .getsets = kGetSets};
}

workbook::SheetRef extract_sheet(PyObject* obj) {
  try {
    PySheet* sheet = check<PySheet>(obj);
    SharedBorrow borrow(sheet->borrow);
    return sheet->ref();
  } catch (const PyErrorSet&) {
    prefix_argument_error("sheet");
    throw;
  }
}

}  // namespace binding
