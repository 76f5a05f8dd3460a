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

#include "structs/book.h"
#include "workbook/system/thread_slot.h"

namespace binding {

namespace {

// SECTION: releasing conn_db without deep recursion
//
// conn_db may itself be a Service whose conn_db is a Service, and so on:
// releasing such a chain recursively would overflow the C stack. Past a
// small depth the references wait in a per-thread list, which the outermost
// release drains. Per thread: another thread may run between the releases
// (a __del__ hands the interpreter lock over), with a chain of its own. The
// state lives in a ThreadSlot (thread_slot.h), so a thread that cannot get
// it for lack of memory releases the reference at once instead of ending
// the process.

constexpr int kMaxReleaseDepth = 64;

struct ReleaseState {
  int depth = 0;
  std::vector<PyObject*> pending;
};

// The calling thread's state, or nullptr when it cannot be made.
ReleaseState* release_state() noexcept {
  try {
    static auto& slot = *new workbook::ThreadSlot<ReleaseState>;
    return &slot.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void release_conn_db(PyObject* obj) {
  ReleaseState* state = release_state();
  if (state == nullptr) {
    Py_DECREF(obj);
    return;
  }
  if (state->depth >= kMaxReleaseDepth) {
    try {
      state->pending.push_back(obj);
      return;
    } catch (const std::bad_alloc&) {
      // Out of memory: release it here rather than lose it.
    }
  }
  ++state->depth;
  Py_DECREF(obj);
  if (state->depth == 1) {
    while (!state->pending.empty()) {
      PyObject* next = state->pending.back();
      state->pending.pop_back();
      Py_DECREF(next);
    }
  }
  --state->depth;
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

constexpr Member<Borrow::kNone, Object> kNew{"__new__", {"conn_db"}};
PyObject* service_new(PyTypeObject* type, PyObject* conn_db_arg) {
  Owned conn_db = Owned::borrow(conn_db_arg);
  workbook::BookRef book = workbook::Shared<workbook::Book>::make();
  PyService* self = alloc_object<PyService>(type, std::move(book));
  self->conn_db = conn_db.release();
  return as_py(self);
}

PyObject* repr(PyService* self) {
  SharedBorrow borrow(self->borrow);
  Owned name = Owned::checked(PyType_GetQualName(Py_TYPE(as_py(self))));
  std::size_t count = sheet_list_count(self->native());
  return make_str(utf8(name.get()) + ", sheets: " + std::to_string(count));
}

PyObject* conn_db(PyService* self) {
  SharedBorrow borrow(self->borrow);
  return Py_NewRef(self->conn_db);
}

// SECTION: hooks for subclasses

constexpr Member<Borrow::kShared> kFmt0{"_fmt_0", {}, /*var_keywords=*/true};
PyObject* fmt_0(PyService*) {
  raise(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented");
}

constexpr Member<Borrow::kShared, PositionalOnly<List>> kSummary0{
    "summary_0", {"sheets"}, /*var_keywords=*/true};
PyObject* summary_0(PyService*, PyObject*) {
  raise(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
}

// The workbook members are Book's (book.h), four of them underscored.
namespace members = book_members;
constexpr auto kAddSheet = renamed(members::kAddSheet, "_add_sheet");
constexpr auto kCopySheet = renamed(members::kCopySheet, "_copy_sheet");
constexpr auto kGetSheetName =
    renamed(members::kGetSheetName, "_get_sheet_name");
constexpr auto kGetSheetIndex =
    renamed(members::kGetSheetIndex, "_get_sheet_index");

PyMethodDef kMethods[] = {
    method<PyService, kAddSheet, members::add_sheet<PyService>>(),
    method<PyService, kCopySheet, members::copy_sheet<PyService>>(),
    method<PyService, kGetSheetName, members::get_sheet_name<PyService>>(),
    method<PyService, kGetSheetIndex, members::get_sheet_index<PyService>>(),
    method<PyService, members::kToJson, members::to_json<PyService>>(),
    method<PyService, members::kToDict, members::to_dict<PyService>>(),
    method<PyService, kFmt0, fmt_0>(),
    method<PyService, kSummary0, summary_0>(),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<PyService, conn_db>("_conn_db"),
    getter<PyService, members::sheets<PyService>>("_sheets"),
    kGetSetsEnd,
};

}  // namespace

ClassSpec PyService::spec() {
  return with_constructor<PyService, kNew, service_new>(
      {.subclassable = true,
       .repr = repr_entry<PyService, repr>,
       .dealloc = service_dealloc,
       .methods = kMethods,
       .getsets = kGetSets});
}

}  // namespace binding
