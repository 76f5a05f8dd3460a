// The extension module _quorvel: its entry point and start-up.
//
// The module is made once per process and handed back on every later import,
// also after its sys.modules entry was deleted. Sub-interpreters are refused:
// the classes and the module object are process-wide.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "allow_threads.h"
#include "args.h"
#include "classes.h"
#include "guard.h"
#include "readable_functions.h"
#include "workbook/letters.h"
#include "workbook/structs/coordinate.h"

namespace binding {

namespace {

// The package's version, taken from pyproject.toml by the build.
constexpr const char kVersion[] = QUORVEL_VERSION;

// SECTION: module functions

constexpr Member<Borrow::kNone> kVersionFunction{
    "version", {}, false,
    "Returns the version of the underlying vornik library.\n\n"
    "Returns\n-------\nversion : str\n  The version of the underlying vornik "
    "library.\n"};
PyObject* version() { return make_str(kVersion); }

constexpr Member<Borrow::kNone, Column> kColumnNumberToLetter{
    "column_number_to_letter", {"col"}, false,
    "Преобразование номера колонки в букву."};
PyObject* column_number_to_letter(std::uint16_t col) {
  return make_str(workbook::column_letters(col));
}

constexpr Member<Borrow::kNone, Row, Column> kGetLetterCoordinate{
    "get_letter_coordinate", {"row", "col"}, false,
    "Преобразование номера колонки в координату."};
PyObject* get_letter_coordinate(std::uint32_t row, std::uint16_t col) {
  return make_str(workbook::letter_reference(workbook::Coordinate{row, col}));
}

// Static: the functions keep pointing at their definitions. In the order
// they are added (and listed in __all__).
PyMethodDef kModuleFunctionDefs[] = {
    function<kVersionFunction, version>(),
    function<kColumnNumberToLetter, column_number_to_letter>(),
    function<kGetLetterCoordinate, get_letter_coordinate>(),
};

struct ClassEntry {
  const char* name;
  PyTypeObject* (*type_object)();
};

template <typename Obj>
constexpr ClassEntry entry() {
  return {Obj::kName, type_object<Obj>};
}

// In the order they are added (and listed in __all__); Service comes first.
const std::vector<ClassEntry> kModuleClasses = {
    entry<PyService>(), entry<PyBook>(),    entry<PySheet>(),
    entry<PyCell>(),    entry<PyComment>(),
};

// The submodule readable: Finder, ReadableSheet, ReadableCell, then
// create_finder and the fifteen find_* functions, in this order.
const std::vector<ClassEntry> kReadableClasses = {
    entry<PyFinder>(),
    entry<PyReadableSheet>(),
    entry<PyReadableCell>(),
};
const std::vector<PyMethodDef*> kReadableFunctions = readable_function_defs();

// SECTION: adding names

// Sets module.name = value (stolen) and appends name to the module's
// __all__, which is made when missing.
void add_to_module(PyObject* module, const char* name, PyObject* value) {
  Owned held = Owned::steal(value);
  if (!held) throw_pending();
  Owned all = Owned::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrorSet{};
    PyErr_Clear();
    all = Owned::checked(PyList_New(0));
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) {
      throw PyErrorSet{};
    }
  }
  if (!PyList_Check(all.get())) raise_cast_error(all.get(), "list");
  Owned text = Owned::checked(PyUnicode_FromString(name));
  if (PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    throw Panic("could not append __name__ to __all__");
  }
  if (PyObject_SetAttrString(module, name, held.get()) < 0) throw PyErrorSet{};
}

void add_class(PyObject* module, const ClassEntry& entry) {
  PyTypeObject* type = entry.type_object();
  if (type == nullptr) throw PyErrorSet{};
  add_to_module(module, entry.name, Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

// A builtin function bound to module, named by the module's __name__.
void add_function(PyObject* module, PyMethodDef* def) {
  Owned module_name = Owned::checked(PyModule_GetNameObject(module));
  add_to_module(module, def->ml_name,
                PyCMethod_New(def, module, module_name.get(), nullptr));
}

// SECTION: the submodule readable

PyObject* new_readable_module() {
  return Owned::checked(PyModule_New("readable")).release();
}

void fill_readable_module(PyObject* readable) {
  for (const ClassEntry& entry : kReadableClasses) add_class(readable, entry);
  for (PyMethodDef* def : kReadableFunctions) add_function(readable, def);
}

PyObject* get_sys_modules(PyObject* sys) {
  return Owned::checked(PyObject_GetAttrString(sys, "modules")).release();
}

void register_readable_module(PyObject* modules, PyObject* readable) {
  if (PyObject_SetItem(modules, Owned::checked(PyUnicode_FromString(
                                                  "quorvel.readable"))
                                    .get(),
                       readable) < 0) {
    throw PyErrorSet{};
  }
}

// SECTION: start-up

void init_module(PyObject* module) {
  add_to_module(module, "__version__", make_str(kVersion));
  for (const ClassEntry& entry : kModuleClasses) add_class(module, entry);
  for (PyMethodDef& def : kModuleFunctionDefs) add_function(module, &def);
  add_to_module(module, "DEFAULT_ROW_HEIGHT",
                make_float(workbook::kDefaultRowHeight));
  add_to_module(module, "DEFAULT_COLUMN_WIDTH",
                make_float(workbook::kDefaultColumnWidth));

  Owned readable = Owned::steal(new_readable_module());
  fill_readable_module(readable.get());
  Owned readable_name =
      Owned::checked(PyModule_GetNameObject(readable.get()));
  add_to_module(module, utf8(readable_name.get()).c_str(),
                Py_NewRef(readable.get()));

  Owned sys = Owned::checked(PyImport_ImportModule("sys"));
  Owned modules = Owned::steal(get_sys_modules(sys.get()));
  register_readable_module(modules.get(), readable.get());
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_quorvel",
    "",
    0,  // no per-module state: a re-import calls the entry again
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The first importing interpreter; -1 until then.
std::atomic<std::int64_t> first_interpreter{-1};

// The module, once made; guarded by creation_mutex and the interpreter lock.
PyObject* module_object = nullptr;
std::mutex creation_mutex;

PyObject* create_module() {
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) throw_pending();
  std::int64_t expected = -1;
  if (!first_interpreter.compare_exchange_strong(expected, id) &&
      expected != id) {
    raise(PyExc_ImportError,
          "quorvel: sub-interpreters are not supported (the module was "
          "first imported by another interpreter of this process)");
  }
  if (module_object != nullptr) return Py_NewRef(module_object);

  // Another thread may be making the module; wait for it without the
  // interpreter lock, which it needs.
  if (!creation_mutex.try_lock()) {
    AllowThreads released;
    creation_mutex.lock();
  }
  std::lock_guard<std::mutex> hold(creation_mutex, std::adopt_lock);
  if (module_object != nullptr) return Py_NewRef(module_object);

  Owned module = Owned::checked(PyModule_Create2(&module_def, PYTHON_API_VERSION));
  init_module(module.get());
  module_object = Py_NewRef(module.get());
  return module.release();
}

}  // namespace

}  // namespace binding

PyMODINIT_FUNC PyInit__quorvel(void) {
  return binding::guard([] { return binding::create_module(); });
}
