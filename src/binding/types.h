// Python objects around native handles, their heap classes, and the entry
// adapters that put every member behind the call guard.
//
// Each class file (structs/book.cc and so on) holds the class's member table
// and typed member bodies; this file holds what they share. The adapter
// parses the call by the member's declaration (member.h) and checks self;
// the body gets both and throws PyErrorSet (frame.h) instead of returning
// NULL:
//
//   PyObject* add_sheet(PyBook* self, const Args& args);
//   PyMethodDef kMethods[] = {method<PyBook, kAddSheet, add_sheet>(),
//                             kMethodsEnd};
#ifndef QUORVEL_BINDING_TYPES_H_
#define QUORVEL_BINDING_TYPES_H_

#include <cstddef>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/member.h"
#include "workbook/shared.h"

namespace binding {

// SECTION: object layout

// Header, one owned handle on a Shared native object, and the borrow flag.
// The handle is set when the object is made and never changes.
template <typename T>
struct HandleObject {
  using Native = T;

  PyObject ob_base;
  workbook::Shared<T>* shared;  // one reference, adopted from a Ref
  BorrowFlag borrow;

  // A new handle on the native object.
  workbook::Ref<T> ref() const {
    workbook::Ref<T> own = workbook::Ref<T>::adopt(shared);
    workbook::Ref<T> copy = own;
    own.release();
    return copy;
  }
  workbook::Shared<T>& native() const { return *shared; }
};

// The object itself, for the interpreter's own calls.
template <typename Obj>
PyObject* as_py(Obj* obj) {
  return reinterpret_cast<PyObject*>(obj);
}

// SECTION: classes

// How one class is made (PyType_FromSpec). doc must live for the process (a
// literal or a static text): the interpreter may keep pointing at it.
// methods and getsets are static tables ending in an empty entry, or
// nullptr.
struct ClassSpec {
  const char* doc = nullptr;
  bool subclassable = false;
  newfunc constructor = nullptr;  // none: instantiation is refused
  reprfunc repr = nullptr;
  destructor dealloc = nullptr;   // none: dealloc_object
  PyMethodDef* methods = nullptr;
  PyGetSetDef* getsets = nullptr;
};

// A new heap class (new reference), or nullptr with the error set.
PyTypeObject* build_class(const char* name, int basicsize,
                          const ClassSpec& spec);

// "ReadableSheet" for "quorvel.readable.ReadableSheet".
constexpr const char* after_last_point(const char* text) {
  const char* out = text;
  for (; *text != '\0'; ++text) {
    if (*text == '.') out = text + 1;
  }
  return out;
}

// Every class of the extension is wired by these templates. The object
// struct Obj (classes.h) gives its class's dotted name kTypeName, the short
// kName that messages use, and spec(), defined in the class's file.

// Releases the handle, frees the object and drops its class reference.
template <typename Obj>
void dealloc_object(PyObject* obj) {
  Obj* self = reinterpret_cast<Obj*>(obj);
  workbook::Ref<typename Obj::Native>::adopt(self->shared);  // dropped here
  self->borrow.~BorrowFlag();
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

// The class object, built on first use and kept for the process (borrowed);
// nullptr with the error set when the build fails (the next call tries
// again).
template <typename Obj>
PyTypeObject* type_object() {
  // Written once, under the interpreter lock.
  static PyTypeObject* cache = nullptr;
  if (cache == nullptr) {
    ClassSpec spec = Obj::spec();
    if (spec.dealloc == nullptr) spec.dealloc = dealloc_object<Obj>;
    cache = build_class(Obj::kTypeName, static_cast<int>(sizeof(Obj)), spec);
  }
  return cache;
}

// The class for a check or an object maker: a failed build goes to the
// unraisable hook and ends the call in the panic exception.
PyTypeObject* require_class(PyTypeObject* type, const char* class_name);

template <typename Obj>
PyTypeObject* require_class() {
  return require_class(type_object<Obj>(), Obj::kName);
}

// obj typed as Obj when its class is the class or a subclass of it;
// otherwise the cast TypeError naming the class.
template <typename Obj>
Obj* check(PyObject* obj) {
  PyTypeObject* type = require_class<Obj>();
  if (Py_TYPE(obj) != type && !PyType_IsSubtype(Py_TYPE(obj), type)) {
    raise_cast_error(obj, Obj::kName);
  }
  return reinterpret_cast<Obj*>(obj);
}

// A new object of type around ref, through the class's allocation slot (the
// generic one when the slot is empty). On failure ref is released.
template <typename Obj>
Obj* alloc_object(PyTypeObject* type, workbook::Ref<typename Obj::Native> ref) {
  allocfunc alloc = type->tp_alloc ? type->tp_alloc : PyType_GenericAlloc;
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) throw_pending();
  Obj* self = reinterpret_cast<Obj*>(obj);
  self->shared = ref.release();
  new (&self->borrow) BorrowFlag();
  return self;
}

// A new object of the class around the handle (moved in).
template <typename Obj>
PyObject* new_py(workbook::Ref<typename Obj::Native> ref) {
  return as_py(alloc_object<Obj>(require_class<Obj>(), std::move(ref)));
}

// SECTION: reading and writing under the object's own lock

// Copies what read() gives out of obj's native object under its read lock;
// the caller holds a borrow of obj.
template <typename Obj, typename F>
auto read_native(Obj* obj, F&& read) {
  workbook::ReadLock<typename Obj::Native> lock(obj->native());
  return read(*lock);
}

// The same under a shared borrow of its own, dropped before the caller makes
// its Python result.
template <typename Obj, typename F>
auto read_locked(Obj* obj, F&& read) {
  SharedBorrow borrow(obj->borrow);
  return read_native(obj, std::forward<F>(read));
}

// Runs write() on obj's native object under a shared borrow and its write
// lock.
template <typename Obj, typename F>
void write_locked(Obj* obj, F&& write) {
  SharedBorrow borrow(obj->borrow);
  workbook::WriteLock<typename Obj::Native> lock(obj->native());
  write(*lock);
}

// SECTION: entry adapters
//
// Each parses the call by the member's declaration M (member.h) and checks
// self, then, under the borrow M names, converts the arguments and calls the
// body with them:
//
//   PyObject* body(Obj* self, typed arguments...);   // a method
//   PyObject* body(typed arguments...);              // a module function
//   PyObject* body(PyTypeObject* type, typed arguments...);  // __new__

template <typename Obj>
using GetterBody = PyObject* (*)(Obj* self);
using SetterBody = void (*)(PyObject* self, PyObject* value);

// What a member with Borrow::kNone holds: nothing.
struct NoBorrow {
  explicit NoBorrow(BorrowFlag&) {}
};

template <Borrow B>
using BorrowFor = std::conditional_t<
    B == Borrow::kShared, SharedBorrow,
    std::conditional_t<B == Borrow::kExclusive, ExclusiveBorrow, NoBorrow>>;

// The arguments of a call that skipped the parser: one object a parameter,
// nullptr for one left out.
struct RawArgs {
  PyObject* const* objects;
  PyObject* object(std::size_t i) const { return objects[i]; }
};

// Borrows self as M says, converts the arguments from in and calls Body.
template <const auto& M, auto Body, typename Obj, typename Source>
PyObject* call_method(Obj* self, const Source& in) {
  BorrowFor<std::remove_cvref_t<decltype(M)>::kBorrow> borrow(self->borrow);
  return std::apply(
      [&](auto&&... arg) { return Body(self, std::move(arg)...); },
      take_arguments<M>(in));
}

template <typename Obj, const auto& M, auto Body>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  return guard([&] {
    Args parsed = parse<Obj, M>(FastArgs{args, nargs, kwnames});
    return call_method<M, Body>(check<Obj>(self), parsed);
  });
}

template <typename Obj, const auto& M, auto Body>
PyObject* noargs_method_entry(PyObject* self, PyObject*) {
  return guard([&] {
    return call_method<M, Body>(check<Obj>(self), RawArgs{nullptr});
  });
}

template <const auto& M, auto Body>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guard([&] {
    Args parsed = parse<ModuleLevel, M>(FastArgs{args, nargs, kwnames});
    return std::apply([](auto&&... arg) { return Body(std::move(arg)...); },
                      take_arguments<M>(parsed));
  });
}

template <const auto& M, auto Body>
PyObject* noargs_function_entry(PyObject*, PyObject*) {
  return guard([&] { return Body(); });
}

template <typename Obj, GetterBody<Obj> Body>
PyObject* getter_entry(PyObject* self, void*) {
  return guard([&] { return Body(check<Obj>(self)); });
}

// Deleting the attribute fails before anything else.
template <SetterBody Body>
int setter_entry(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  return guard_status([&] { Body(self, value); });
}

template <typename Obj, GetterBody<Obj> Body>
PyObject* repr_entry(PyObject* self) {
  return guard([&] { return Body(check<Obj>(self)); });
}

template <typename Obj, const auto& M, auto Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args,
                            PyObject* kwargs) {
  return guard([&] {
    Args parsed = parse_tuple(full_name<Obj, M>(), M.param_span(), args,
                              kwargs, M.var_keywords);
    return std::apply(
        [&](auto&&... arg) { return Body(type, std::move(arg)...); },
        take_arguments<M>(parsed));
  });
}

// SECTION: table entries

template <typename F>
PyCFunction as_cfunction(F* entry) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(entry));
}

// The method M of the class of Obj; one without parameters refuses any
// argument the interpreter's way.
template <typename Obj, const auto& M, auto Body>
PyMethodDef method() {
  const char* doc = static_text<SignatureText<M, true>>();
  if constexpr (M.no_args()) {
    return {M.name, noargs_method_entry<Obj, M, Body>, METH_NOARGS, doc};
  } else {
    return {M.name, as_cfunction(method_entry<Obj, M, Body>),
            METH_FASTCALL | METH_KEYWORDS, doc};
  }
}

// The module function M.
template <const auto& M, auto Body>
PyMethodDef function() {
  const char* doc = static_text<SignatureText<M, false>>();
  if constexpr (M.no_args()) {
    return {M.name, noargs_function_entry<M, Body>, METH_NOARGS, doc};
  } else {
    return {M.name, as_cfunction(function_entry<M, Body>),
            METH_FASTCALL | METH_KEYWORDS, doc};
  }
}

// spec with the constructor M (named "__new__") of the class of Obj; the
// class's docstring is its signature.
template <typename Obj, const auto& M, auto Body>
ClassSpec with_constructor(ClassSpec spec) {
  spec.constructor = constructor_entry<Obj, M, Body>;
  spec.doc = static_text<ClassDocText<Obj, M>>();
  return spec;
}

template <typename Obj, GetterBody<Obj> Get>
PyGetSetDef getter(const char* name) {
  return {name, getter_entry<Obj, Get>, nullptr, nullptr, nullptr};
}

template <typename Obj, GetterBody<Obj> Get, SetterBody Set>
PyGetSetDef attribute(const char* name) {
  return {name, getter_entry<Obj, Get>, setter_entry<Set>, nullptr, nullptr};
}

inline constexpr PyMethodDef kMethodsEnd = {nullptr, nullptr, 0, nullptr};
inline constexpr PyGetSetDef kGetSetsEnd = {nullptr, nullptr, nullptr, nullptr,
                                            nullptr};

}  // namespace binding

#endif  // QUORVEL_BINDING_TYPES_H_
