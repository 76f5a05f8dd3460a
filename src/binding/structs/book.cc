// Book: a workbook, the ordered list of its sheets.
#include "structs/book.h"

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utf8_str.h"
#include "workbook/json/json.h"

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

// The text is written straight into the storage of an ASCII str, which
// grows and finally shrinks in place (a large one by moving its pages), so
// that an ASCII text, the common case, is made with no buffer besides the
// str and no copy. A text with other bytes is then decoded from there into
// a str of its own.
class StrSink final : public workbook::JsonSink {
 public:
  StrSink() = default;
  StrSink(const StrSink&) = delete;
  StrSink& operator=(const StrSink&) = delete;
  ~StrSink() { Py_XDECREF(str_); }

  // Memory that runs out is std::bad_alloc, which the writer reports as its
  // own failure: the interpreter's MemoryError is dropped.
  char* resize(std::size_t used, std::size_t capacity) override {
    (void)used;  // the str keeps its bytes as it grows
    if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
      throw std::bad_alloc();
    }
    const auto length = static_cast<Py_ssize_t>(capacity);
    if (str_ == nullptr) {
      str_ = PyUnicode_New(length, 127);
      if (str_ == nullptr) fail();
    } else if (PyUnicode_Resize(&str_, length) != 0) {
      fail();
    }
    return data();
  }

  // The str of the written text.
  PyObject* finish(const workbook::JsonWritten& written) {
    if (!written.ascii) {
      return str_from_utf8(std::string_view(data(), written.size),
                           written.continuations, written.widest_lead);
    }
    if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(written.size)) != 0) {
      throw_pending();  // MemoryError, as from make_str
    }
    return std::exchange(str_, nullptr);
  }

 private:
  [[noreturn]] static void fail() {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  char* data() { return reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(str_)); }

  PyObject* str_ = nullptr;
};

PyObject* json_str(SharedBook& book) {
  StrSink sink;
  workbook::Result<workbook::JsonWritten> written = [&] {
    workbook::ReadLock<workbook::Book> lock(book);
    return workbook::book_to_json(lock->sheets, sink);
  }();
  return sink.finish(unwrap(std::move(written)));
}

}  // namespace

PyObject* sheet_list_to_json(SharedBook& book) {
  return json_str(book);
}

PyObject* sheet_list_to_dict(SharedBook& book) {
  Owned text = Owned::steal(json_str(book));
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
