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
  return make_list_of(sheets, [](workbook::SheetRef sheet) {
    return new_py_sheet(std::move(sheet));
  });
}

PyObject* sheet_list_add_sheet(SharedBook& book, const std::string& name,
                               const std::string& sheet_state) {
  workbook::SheetRef sheet;
  {
    workbook::WriteLock<workbook::Book> lock(book);
    sheet = workbook::book_add_sheet(lock->sheets, name, sheet_state);
  }
  return new_py_sheet(std::move(sheet));
}

PyObject* sheet_list_copy_sheet(SharedBook& book, workbook::SheetRef source) {
  workbook::SheetRef copy;
  {
    workbook::WriteLock<workbook::Book> lock(book);
    copy = workbook::book_copy_sheet(lock->sheets, std::move(source));
  }
  return new_py_sheet(std::move(copy));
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
  return new_py_sheet(std::move(found));
}

PyObject* sheet_list_get_sheet_index(SharedBook& book, std::int32_t idx) {
  workbook::SheetRef found;
  {
    workbook::ReadLock<workbook::Book> lock(book);
    std::uint32_t position = static_cast<std::uint32_t>(idx);
    if (position < lock->sheets.size()) found = lock->sheets[position];
  }
  if (!found) return make_none();
  return new_py_sheet(std::move(found));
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
  text.copy_to(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(out)));
  return out;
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

PyObject* book_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  parse_tuple("Book.__new__()", {}, args, kwargs);
  workbook::BookRef book = workbook::Shared<workbook::Book>::make();
  return reinterpret_cast<PyObject*>(alloc_object<PyBook>(type, std::move(book)));
}

PyObject* repr(PyObject* self) {
  PyBook* book = check_book(self);
  SharedBorrow borrow(book->borrow);
  return make_str("Book, sheets: " +
                  std::to_string(sheet_list_count(book->native())));
}

PyMethodDef kMethods[] = {
    method<book_members::add_sheet<PyBook>>(
        "add_sheet", "add_sheet($self, name, sheet_state=\"visible\")\n--\n\n"),
    method<book_members::copy_sheet<PyBook>>(
        "copy_sheet", "copy_sheet($self, sheet)\n--\n\n"),
    method<book_members::get_sheet_index<PyBook>>(
        "get_sheet_index", "get_sheet_index($self, idx)\n--\n\n"),
    method<book_members::get_sheet_name<PyBook>>(
        "get_sheet_name", "get_sheet_name($self, name)\n--\n\n"),
    method_noargs<book_members::to_json<PyBook>>(
        "to_json", "to_json($self)\n--\n\n"),
    method_noargs<book_members::to_dict<PyBook>>(
        "to_dict", "to_dict($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<book_members::sheets<PyBook>>("sheets"),
    kGetSetsEnd,
};

PyTypeObject* cached_type = nullptr;

}  // namespace

PyTypeObject* build_type_object_book() {
  ClassSpec spec;
  spec.name = "quorvel.Book";
  spec.doc = "Book()\n--\n\n";
  spec.basicsize = sizeof(PyBook);
  spec.constructor = constructor_entry<book_new>;
  spec.repr = repr_entry<repr>;
  spec.dealloc = dealloc_object<PyBook>;
  spec.methods = kMethods;
  spec.getsets = kGetSets;
  return build_class(spec);
}

PyTypeObject* type_object_book() {
  return lazy_class(cached_type, build_type_object_book);
}

PyBook* check_book(PyObject* obj) {
  return check_object<PyBook>(obj, type_object_book, "Book");
}

}  // namespace binding
