// Service: the base class of Python data services. It keeps the caller's
// connection object (never called or looked at) and a workbook of its own,
// whose members are Book's under underscored names. Every member needs the
// interpreter lock; the sheet list has its own reader/writer lock, as a
// Book's has.
//
// The only class Python code may subclass. A subclass with an instance
// dictionary is a collected class whose dealloc (the interpreter's) untracks
// the object, clears the dictionary and then calls service_dealloc below.
// conn_db is not reported to the cycle collector, so a cycle through it is
// never collected; it leaks, but is never freed twice or early.
#include <new>
#include <string>
#include <vector>

#include "binding/structs/book.h"

namespace binding {

namespace {

// SECTION: releasing conn_db without deep recursion
//
// conn_db may itself be a Service whose conn_db is a Service, and so on:
// releasing such a chain recursively would overflow the C stack. Past a
// small depth the references wait in a per-thread list, which the outermost
// release drains. Thread-local: another thread may run between the releases
// (a __del__ hands the interpreter lock over), with a chain of its own.

constexpr int kMaxReleaseDepth = 64;
thread_local int release_depth = 0;
thread_local std::vector<PyObject*> pending_releases;

void release_conn_db(PyObject* obj) {
  if (release_depth >= kMaxReleaseDepth) {
    try {
      pending_releases.push_back(obj);
      return;
    } catch (const std::bad_alloc&) {
      // Out of memory: release it here rather than lose it.
    }
  }
  ++release_depth;
  Py_DECREF(obj);
  if (release_depth == 1) {
    while (!pending_releases.empty()) {
      PyObject* next = pending_releases.back();
      pending_releases.pop_back();
      Py_DECREF(next);
    }
  }
  --release_depth;
}

void service_dealloc(PyObject* obj) {
  // The base class is not collected; a subclass that is has already been
  // untracked by the interpreter's dealloc, and untracking twice is harmless.
  if (PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_HAVE_GC)) {
    PyObject_GC_UnTrack(obj);
  }
  PyService* self = reinterpret_cast<PyService*>(obj);
  PyObject* conn_db = self->conn_db;
  self->conn_db = nullptr;
  // Frees the object with its own class's free slot and drops the class
  // reference (the subclass's, for a subclass instance).
  dealloc_object<PyService>(obj);
  if (conn_db != nullptr) release_conn_db(conn_db);
}

// SECTION: construction and representation

constexpr Param kNew[] = {{"conn_db"}};
PyObject* service_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  Args parsed = parse_tuple("Service.__new__()", kNew, args, kwargs);
  Owned conn_db = Owned::borrow(parsed.object(0));
  workbook::BookRef book = workbook::Shared<workbook::Book>::make();
  PyService* self = alloc_object<PyService>(type, std::move(book));
  self->conn_db = conn_db.release();
  return reinterpret_cast<PyObject*>(self);
}

PyObject* repr(PyObject* self) {
  PyService* service = check_service(self);
  SharedBorrow borrow(service->borrow);
  Owned name = Owned::checked(PyType_GetQualName(Py_TYPE(self)));
  std::size_t count = sheet_list_count(service->native());
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) throw_pending();
  return make_str(std::string(text, static_cast<std::size_t>(size)) +
                  ", sheets: " + std::to_string(count));
}

PyObject* conn_db(PyObject* self) {
  PyService* service = check_service(self);
  SharedBorrow borrow(service->borrow);
  return Py_NewRef(service->conn_db);
}

// The workbook members, Book's twins, are in book.h (book_members).

// SECTION: hooks for subclasses

PyObject* fmt_0(PyObject* self, const FastArgs& in) {
  parse_fast("Service._fmt_0()", {}, in, /*var_keywords=*/true);
  {
    PyService* service = check_service(self);
    SharedBorrow borrow(service->borrow);
  }
  raise(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented");
}

constexpr Param kSummary0[] = {{"sheets", kPositionalOnly}};
PyObject* summary_0(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Service.summary_0()", kSummary0, in,
                         /*var_keywords=*/true);
  {
    PyService* service = check_service(self);
    SharedBorrow borrow(service->borrow);
    args.get<List>(0);
  }
  raise(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
}

PyMethodDef kMethods[] = {
    method<book_members::add_sheet<PyService>>(
        "_add_sheet",
        "_add_sheet($self, name, sheet_state=\"visible\")\n--\n\n"),
    method<book_members::copy_sheet<PyService>>(
        "_copy_sheet", "_copy_sheet($self, sheet)\n--\n\n"),
    method<book_members::get_sheet_name<PyService>>(
        "_get_sheet_name", "_get_sheet_name($self, name)\n--\n\n"),
    method<book_members::get_sheet_index<PyService>>(
        "_get_sheet_index", "_get_sheet_index($self, idx)\n--\n\n"),
    method_noargs<book_members::to_json<PyService>>(
        "to_json", "to_json($self)\n--\n\n"),
    method_noargs<book_members::to_dict<PyService>>(
        "to_dict", "to_dict($self)\n--\n\n"),
    method<fmt_0>("_fmt_0", "_fmt_0($self, **kwargs)\n--\n\n"),
    method<summary_0>(
        "summary_0", "summary_0($self, sheets, /, **kwargs)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<conn_db>("_conn_db"),
    getter<book_members::sheets<PyService>>("_sheets"),
    kGetSetsEnd,
};

PyTypeObject* cached_type = nullptr;

}  // namespace

PyTypeObject* build_type_object_service() {
  ClassSpec spec;
  spec.name = "quorvel.Service";
  spec.doc = "Service(conn_db)\n--\n\n";
  spec.basicsize = sizeof(PyService);
  spec.subclassable = true;
  spec.constructor = constructor_entry<service_new>;
  spec.repr = repr_entry<repr>;
  spec.dealloc = service_dealloc;
  spec.methods = kMethods;
  spec.getsets = kGetSets;
  return build_class(spec);
}

PyTypeObject* type_object_service() {
  return lazy_class(cached_type, build_type_object_service);
}

PyService* check_service(PyObject* obj) {
  return check_object<PyService>(obj, type_object_service, "Service");
}

}  // namespace binding
