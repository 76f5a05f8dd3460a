// Sheet: one sheet of a workbook.
#include <string>
#include <vector>

#include "binding/classes.h"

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
    method<add_comment>("add_comment",
                        "add_comment($self, row, col, text, author)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    attribute<get_name, set_name>("name"),
    getter<get_sheet_state>("sheet_state"),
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
