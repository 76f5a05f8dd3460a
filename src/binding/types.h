// Python objects around native handles, their heap classes, and the entry
// adapters that put every member behind the call guard.
//
// Each class file (structs/book.cc and so on) holds the class's member table
// and typed member bodies; this file holds what they share. A member body
// throws PyErrorSet (frame.h) instead of returning NULL:
//
//   PyObject* add_sheet(PyObject* self, const FastArgs& in);
//   PyMethodDef kMethods[] = {method<add_sheet>("add_sheet", doc), kEnd};
#ifndef QUORVEL_BINDING_TYPES_H_
#define QUORVEL_BINDING_TYPES_H_

#include <new>
#include <string>

#include "binding/args.h"
#include "binding/frame.h"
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

// SECTION: classes

// How one class is made (PyType_FromSpec). name and doc must be literals:
// the interpreter may keep pointing at them. methods and getsets are static
// tables ending in an empty entry, or nullptr.
struct ClassSpec {
  const char* name;  // module text, a point and the class name
  const char* doc = nullptr;
  int basicsize = 0;
  bool subclassable = false;
  newfunc constructor = nullptr;  // none: instantiation is refused
  reprfunc repr = nullptr;
  destructor dealloc = nullptr;
  PyMethodDef* methods = nullptr;
  PyGetSetDef* getsets = nullptr;
};

// A new heap class (new reference), or nullptr with the error set.
PyTypeObject* build_class(const ClassSpec& spec);

// The cached class, built on first use by build; nullptr with the error set
// when the build fails (the next call tries again).
PyTypeObject* lazy_class(PyTypeObject*& cache, PyTypeObject* (*build)());

// The class for a check or an object maker: a failed build goes to the
// unraisable hook and ends the call in the panic exception.
PyTypeObject* require_class(PyTypeObject* (*type_object)(),
                            const char* class_name);

// obj typed as Obj when its class is the class or a subclass of it;
// otherwise the cast TypeError naming class_name.
template <typename Obj>
Obj* check_object(PyObject* obj, PyTypeObject* (*type_object)(),
                  const char* class_name) {
  PyTypeObject* type = require_class(type_object, class_name);
  if (Py_TYPE(obj) != type && !PyType_IsSubtype(Py_TYPE(obj), type)) {
    raise_cast_error(obj, class_name);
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

// The object maker of a class without constructor.
template <typename Obj>
PyObject* new_object(PyTypeObject* (*type_object)(), const char* class_name,
                     workbook::Ref<typename Obj::Native> ref) {
  PyTypeObject* type = require_class(type_object, class_name);
  return reinterpret_cast<PyObject*>(alloc_object<Obj>(type, std::move(ref)));
}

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

// SECTION: entry adapters

using MethodBody = PyObject* (*)(PyObject* self, const FastArgs& in);
using NoArgsBody = PyObject* (*)(PyObject* self);
using GetterBody = PyObject* (*)(PyObject* self);
using SetterBody = void (*)(PyObject* self, PyObject* value);
using ConstructorBody = PyObject* (*)(PyTypeObject* type, PyObject* args,
                                      PyObject* kwargs);

template <MethodBody Body>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  return guard([&] { return Body(self, FastArgs{args, nargs, kwnames}); });
}

template <NoArgsBody Body>
PyObject* noargs_entry(PyObject* self, PyObject*) {
  return guard([&] { return Body(self); });
}

template <GetterBody Body>
PyObject* getter_entry(PyObject* self, void*) {
  return guard([&] { return Body(self); });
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

template <NoArgsBody Body>
PyObject* repr_entry(PyObject* self) {
  return guard([&] { return Body(self); });
}

template <ConstructorBody Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args,
                            PyObject* kwargs) {
  return guard([&] { return Body(type, args, kwargs); });
}

// A method with parameters (positional or keyword).
template <MethodBody Body>
PyMethodDef method(const char* name, const char* doc) {
  return {name,
          reinterpret_cast<PyCFunction>(
              reinterpret_cast<void (*)(void)>(fast_entry<Body>)),
          METH_FASTCALL | METH_KEYWORDS, doc};
}

// A method without parameters.
template <NoArgsBody Body>
PyMethodDef method_noargs(const char* name, const char* doc) {
  return {name, noargs_entry<Body>, METH_NOARGS, doc};
}

template <GetterBody Get>
PyGetSetDef getter(const char* name) {
  return {name, getter_entry<Get>, nullptr, nullptr, nullptr};
}

template <GetterBody Get, SetterBody Set>
PyGetSetDef attribute(const char* name) {
  return {name, getter_entry<Get>, setter_entry<Set>, nullptr, nullptr};
}

inline constexpr PyMethodDef kMethodsEnd = {nullptr, nullptr, 0, nullptr};
inline constexpr PyGetSetDef kGetSetsEnd = {nullptr, nullptr, nullptr, nullptr,
                                            nullptr};

}  // namespace binding

#endif  // QUORVEL_BINDING_TYPES_H_
