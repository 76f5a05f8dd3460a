// Sheet: one sheet of a workbook.
//
// Every member converts its arguments before it takes the sheet's lock, and
// makes its Python result only after releasing it; what the result needs is
// copied or referenced under the lock. The getters, lookups and searches it
// shares with ReadableSheet are in sheet_members.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classes.h"
#include "structs/sheet_members.h"
#include "workbook/query.h"
#include "workbook/structs/records.h"
#include "workbook/structs/sheet_edit.h"

namespace binding {

namespace {

namespace shared = sheet_members;

constexpr Borrow kShared = Borrow::kShared;
// Exclusive: no other member of this object may run while the arguments are
// converted (a conversion may call back into Python).
constexpr Borrow kExclusive = Borrow::kExclusive;

// Runs write(sheet) under the sheet's write lock; returns None.
template <typename Write>
PyObject* write_sheet(PySheet* self, Write&& write) {
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
    write(*lock);
  }
  return make_none();
}

// SECTION: texts

void set_name(PyObject* self, PyObject* value) {
  std::string name = convert_arg<Text>("name", value);
  write_locked(check<PySheet>(self),
               [&](workbook::Sheet& s) { s.name = std::move(name); });
}

constexpr Member<kShared, Text> kSetSheetState{"set_sheet_state", {"state"}};
PyObject* set_sheet_state(PySheet* self, std::string state) {
  return write_sheet(self, [&](workbook::Sheet& s) {
    s.sheet_state = std::move(state);
  });
}

// SECTION: comments

constexpr Member<kExclusive, Row, Column, Text, Text> kAddComment{
    "add_comment", {"row", "col", "text", "author"}};
PyObject* add_comment(PySheet* self, std::uint32_t row, std::uint16_t col,
                      std::string text, std::string author) {
  workbook::Comment comment;
  comment.coordinate = workbook::Coordinate{row, col};
  comment.text = std::move(text);
  comment.author = std::move(author);
  workbook::CommentRef shared =
      workbook::Shared<workbook::Comment>::make(std::move(comment));
  return write_sheet(self, [&](workbook::Sheet& s) {
    s.comments.push_back(std::move(shared));
  });
}

PyObject* get_comments(PySheet* self) {
  SharedBorrow borrow(self->borrow);
  std::vector<workbook::CommentRef> comments =
      read_native(self, [](const workbook::Sheet& s) { return s.comments; });
  return make_list_of(comments, new_py<PyComment>);
}

// SECTION: cells and structure

constexpr Member<kExclusive, Row, Row, Column, Column> kAddMergeCells{
    "add_merge_cells", {"start_row", "end_row", "start_col", "end_col"}};
PyObject* add_merge_cells(PySheet* self, std::uint32_t start_row,
                          std::uint32_t end_row, std::uint16_t start_col,
                          std::uint16_t end_col) {
  workbook::MergeRange range{start_row, end_row, start_col, end_col};
  return write_sheet(
      self, [&](workbook::Sheet& s) { s.merge_cells.push_back(range); });
}

// The value of Sheet.cell as Text converts it (same checks, same errors),
// but read in place: the UTF-8 form a str keeps of itself lives as long as
// the str, which the caller holds for the call. Left out or None: nullopt.
struct ValueText {
  using type = std::optional<std::string_view>;
  static constexpr unsigned kFlags = kOptional;
  static constexpr const char* kFallback = "None";
  static type take(const char* name, PyObject* obj) {
    if (obj == nullptr || obj == Py_None) return std::nullopt;
    if (!PyUnicode_Check(obj)) convert_arg<Text>(name, obj);  // raises
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (utf8 == nullptr) {
      prefix_argument_error(name);
      throw_pending();
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
  }
};

constexpr Member<kShared, Row, Column, ValueText> kCell{
    "cell", {"row", "col", "value"}};
PyObject* cell(PySheet* self, std::uint32_t row, std::uint16_t col,
               std::optional<std::string_view> value) {
  workbook::CellRef found;
  workbook::CellGroupRef group;
  {
    workbook::WriteLock<workbook::Sheet> lock(self->native());
    found = workbook::sheet_cell(*lock, row, col, value);
    group = lock->group;
  }
  return new_py_cell(std::move(found), std::move(group));
}

// Sheet.cell's own entry: most calls give two or three arguments by
// position, which always parse, so they skip the parser. Both ways convert
// in the same order.
PyObject* cell_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  return guard([&] {
    const Py_ssize_t n = PyVectorcall_NARGS(nargs);
    if (kwnames == nullptr && (n == 2 || n == 3)) {
      PyObject* const given[] = {args[0], args[1], n == 3 ? args[2] : nullptr};
      return call_method<kCell, cell>(check<PySheet>(self), RawArgs{given});
    }
    Args parsed = parse<PySheet, kCell>(FastArgs{args, nargs, kwnames});
    return call_method<kCell, cell>(check<PySheet>(self), parsed);
  });
}

constexpr Member<kShared, Column, Column> kDeleteCols{"delete_cols",
                                                     {"idx", "amount"}};
constexpr Member<kShared, Row, Row> kDeleteRows{"delete_rows",
                                               {"idx", "amount"}};

// The library's delete step over (idx, amount), under the write lock.
template <auto Delete>
constexpr auto kDeleteBody = [](PySheet* self, auto idx, auto amount) {
  return write_sheet(self,
                     [&](workbook::Sheet& s) { Delete(s, idx, amount); });
};

// SECTION: row and column records (workbook/structs/records.h)

// Sets Field of the key's record (made first if need be) to val; None.
template <auto Record, auto Field>
constexpr auto kSetField = [](PySheet* self, auto key, auto val) {
  return write_sheet(self,
                     [&](workbook::Sheet& s) { Record(s, key).*Field = val; });
};

// Field of the key's record, or of the sheet's defaults: a float or a bool.
template <auto Read, auto Field>
constexpr auto kGetField = [](PySheet* self, auto key) {
  auto value = read_native(
      self, [&](const workbook::Sheet& s) { return Read(s, key).*Field; });
  if constexpr (std::is_same_v<decltype(value), bool>) {
    return make_bool(value);
  } else {
    return make_float(value);
  }
};

using shared::entry;
using shared::SheetMember;
namespace wb = workbook;
using RowRecord = wb::RowDimension;
using ColumnRecord = wb::ColumnDimension;

constexpr SheetMember<kSetField<wb::sheet_row_record, &RowRecord::height>, Row,
                      Float>
    kSetHeightRow{"set_height_row", {"row_num", "val"}};
constexpr SheetMember<kSetField<wb::sheet_row_record, &RowRecord::hidden>, Row,
                      Bool>
    kSetHiddenRow{"set_hidden_row", {"row_num", "val"}};
constexpr SheetMember<kSetField<wb::sheet_column_record, &ColumnRecord::width>,
                      Column, Float>
    kSetWidthColumn{"set_width_column", {"col_num", "val"}};
constexpr SheetMember<kSetField<wb::sheet_column_record, &ColumnRecord::hidden>,
                      Column, Bool>
    kSetHiddenColumn{"set_hidden_column", {"col_num", "val"}};
constexpr SheetMember<kGetField<wb::sheet_row_or_default, &RowRecord::height>, Row>
    kGetHeightByRow{"get_height_by_row", {"row_num"}};
constexpr SheetMember<kGetField<wb::sheet_row_or_default, &RowRecord::hidden>, Row>
    kGetHiddenByRow{"get_hidden_by_row", {"row_num"}};
constexpr SheetMember<kGetField<wb::sheet_column_or_default, &ColumnRecord::width>,
                      Column>
    kGetWidthByColumn{"get_width_by_column", {"col_num"}};
constexpr SheetMember<kGetField<wb::sheet_column_or_default, &ColumnRecord::hidden>,
                      Column>
    kGetHiddenByColumn{"get_hidden_by_column", {"col_num"}};

// SECTION: slots

PyObject* repr(PySheet* self) {
  SharedBorrow borrow(self->borrow);
  return make_str(read_native(self, [](const workbook::Sheet& s) {
    return "Sheet (" + s.name +
           ") cells: " + std::to_string(workbook::sheet_cell_count(s));
  }));
}


PyMethodDef kMethods[] = {
    method<PySheet, kSetSheetState, set_sheet_state>(),
    method<PySheet, kAddMergeCells, add_merge_cells>(),
    method<PySheet, kAddComment, add_comment>(),
    {kCell.name, as_cfunction(cell_entry), METH_FASTCALL | METH_KEYWORDS,
     static_text<SignatureText<kCell, true>>()},
    entry<PySheet, shared::kGetValueCell>(),
    method<PySheet, kDeleteCols, kDeleteBody<workbook::sheet_delete_cols>>(),
    method<PySheet, kDeleteRows, kDeleteBody<workbook::sheet_delete_rows>>(),
    entry<PySheet, kSetHeightRow>(),
    entry<PySheet, kSetHiddenRow>(),
    entry<PySheet, kSetWidthColumn>(),
    entry<PySheet, kSetHiddenColumn>(),
    entry<PySheet, shared::kGetCellsByRange>(),
    entry<PySheet, kGetHeightByRow>(),
    entry<PySheet, kGetHiddenByRow>(),
    entry<PySheet, kGetWidthByColumn>(),
    entry<PySheet, kGetHiddenByColumn>(),
    entry<PySheet, shared::kFindCellByStr>(),
    entry<PySheet, shared::kFindCellsByStr>(),
    entry<PySheet, shared::kFindCellByRegex>(),
    entry<PySheet, shared::kFindCellsByRegex>(),
    entry<PySheet, shared::kFindCellByLetter>(),
    entry<PySheet, shared::kFindCellsRangeCols>(),
    entry<PySheet, shared::kFindCellsRangeRows>(),
    entry<PySheet, shared::kFindCellsMultiRegex>(),
    entry<PySheet, shared::kFindCellsBetweenRegex>(),
    entry<PySheet, shared::kFindCellsForColsByRegex>(),
    entry<PySheet, shared::kFindCellsForRowsByRegex>(),
    entry<PySheet, shared::kFindValueByCoords>(),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    attribute<PySheet, shared::get_name<PySheet>, set_name>("name"),
    getter<PySheet, shared::get_sheet_state<PySheet>>("sheet_state"),
    getter<PySheet, shared::get_max_row<PySheet>>("max_row"),
    getter<PySheet, shared::get_max_column<PySheet>>("max_column"),
    getter<PySheet, shared::get_cells<PySheet>>("cells"),
    getter<PySheet, shared::get_merge_cells<PySheet>>("merge_cells"),
    getter<PySheet, get_comments>("comments"),
    kGetSetsEnd,
};

}  // namespace

ClassSpec PySheet::spec() {
  return class_spec<PySheet, repr>(kMethods, kGetSets);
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
