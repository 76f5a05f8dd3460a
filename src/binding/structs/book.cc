// Book: a workbook, the ordered list of its sheets.
#include "binding/structs/book.h"

#include <string>
#include <vector>

#include "workbook/json.h"

namespace binding {

// SECTION: sheet-list work shared with Service

PyObject* sheet_list_sheets(SharedBook& book) {
  workbook::SheetList sheets;
  {
    workbook::ReadLock<workbook::Book> lock(book);
    sheets = lock->sheets;
  }
  return make_list_of(sheets, new_py<PySheet>);
}

PyObject* sheet_list_add_sheet(SharedBook& book, const std::string& name,
                               const std::string& sheet_state) {
  workbook::SheetRef sheet;
  {
    workbook::WriteLock<workbook::Book> lock(book);
    sheet = workbook::book_add_sheet(lock->sheets, name, sheet_state);
  }
  return new_py<PySheet>(std::move(sheet));
}

PyObject* sheet_list_copy_sheet(SharedBook& book, workbook::SheetRef source) {
  workbook::SheetRef copy;
  {
    workbook::WriteLock<workbook::Book> lock(book);
    copy = workbook::book_copy_sheet(lock->sheets, std::move(source));
  }
  return new_py<PySheet>(std::move(copy));
}

PyObject* sheet_list_get_sheet_name(SharedBook& book, const std::string& name) {
  workbook::SheetRef found;
  {
    workbook::ReadLock<workbook::Book> lock(book);
    const workbook::SheetRef* match =
        workbook::book_get_sheet_name(lock->sheets, name);
    if (match != nullptr) found = *match;
  }
  if (!found) return make_none();
  return new_py<PySheet>(std::move(found));
}

PyObject* sheet_list_get_sheet_index(SharedBook& book, std::int32_t idx) {
  workbook::SheetRef found;
  {
    workbook::ReadLock<workbook::Book> lock(book);
    std::uint32_t position = static_cast<std::uint32_t>(idx);
    if (position < lock->sheets.size()) found = lock->sheets[position];
  }
  if (!found) return make_none();
  return new_py<PySheet>(std::move(found));
}

namespace {

workbook::JsonText json_text(SharedBook& book) {
  workbook::Result<workbook::JsonText> text = [&] {
    workbook::ReadLock<workbook::Book> lock(book);
    return workbook::book_to_json(lock->sheets);
  }();
  return unwrap(std::move(text));
}

// An ASCII text is copied straight into the new str's storage, without the
// decoder's pass over it.
PyObject* json_str(const workbook::JsonText& text) {
  if (!text.ascii()) return make_str(text.view());
  PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (out == nullptr) throw_pending();  // MemoryError, as from make_str
  Owned str = Owned::steal(out);
  // std::bad_alloc (no memory for the str's pages) becomes MemoryError.
  text.copy_to(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(out)));
  return str.release();
}

}  // namespace

PyObject* sheet_list_to_json(SharedBook& book) {
  return json_str(json_text(book));
}

PyObject* sheet_list_to_dict(SharedBook& book) {
  Owned text = Owned::steal(json_str(json_text(book)));
  Owned json = Owned::checked(PyImport_ImportModule("json"));
  Owned loads = Owned::checked(PyObject_GetAttrString(json.get(), "loads"));
  return Owned::checked(PyObject_CallOneArg(loads.get(), text.get())).release();
}

std::size_t sheet_list_count(SharedBook& book) {
  workbook::ReadLock<workbook::Book> lock(book);
  return lock->sheets.size();
}

// SECTION: the class

namespace {

constexpr Member<Borrow::kNone> kNew{"__new__"};
PyObject* book_new(PyTypeObject* type) {
  workbook::BookRef book = workbook::Shared<workbook::Book>::make();
  return as_py(alloc_object<PyBook>(type, std::move(book)));
}

PyObject* repr(PyBook* self) {
  SharedBorrow borrow(self->borrow);
  return make_str("Book, sheets: " +
                  std::to_string(sheet_list_count(self->native())));
}

namespace members = book_members;

PyMethodDef kMethods[] = {
    method<PyBook, members::kAddSheet, members::add_sheet<PyBook>>(),
    method<PyBook, members::kCopySheet, members::copy_sheet<PyBook>>(),
    method<PyBook, members::kGetSheetIndex, members::get_sheet_index<PyBook>>(),
    method<PyBook, members::kGetSheetName, members::get_sheet_name<PyBook>>(),
    method<PyBook, members::kToJson, members::to_json<PyBook>>(),
    method<PyBook, members::kToDict, members::to_dict<PyBook>>(),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<PyBook, members::sheets<PyBook>>("sheets"),
    kGetSetsEnd,
};

}  // namespace

ClassSpec PyBook::spec() {
  return with_constructor<PyBook, kNew, book_new>(
      class_spec<PyBook, repr>(kMethods, kGetSets));
}

}  // namespace binding
