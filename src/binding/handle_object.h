// Python objects around native handles: their layout, the class object of
// each, the type check and the object maker, and reading or writing the
// native object under its own lock.
//
// Each class file (structs/book.cc and so on) holds the class's member table
// and typed member bodies; the object structs are in classes.h.
//
// Every function here needs the interpreter lock.
#ifndef QUORVEL_BINDING_HANDLE_OBJECT_H_
#define QUORVEL_BINDING_HANDLE_OBJECT_H_

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "borrow.h"
#include "class_spec.h"
#include "errors.h"
#include "makers.h"
#include "workbook/system/shared.h"

namespace binding {

// SECTION: object layout

// Header, one owned handle on a Shared native object, and the borrow flag
// (one that takes no room for a class that is never borrowed exclusively).
// The handle is set when the object is made and never changes.
template <typename T, typename Flag = BorrowFlag>
struct HandleObject {
  using Native = T;

  PyObject ob_base;
  workbook::Shared<T>* shared;  // one reference, adopted from a Ref
  [[no_unique_address]] Flag borrow;

  // A new handle on the native object.
  workbook::Ref<T> ref() const {
    workbook::Ref<T> own = workbook::Ref<T>::adopt(shared);
    workbook::Ref<T> copy = own;
    own.release();
    return copy;
  }
  workbook::Shared<T>& native() const { return *shared; }
};

// An object struct with a field `group` beside the handle (a Cell object
// keeps its sheets' cell group there, classes.h): made with the object from
// what its maker gives, ended with it.
template <typename Obj>
concept KeepsGroup = requires(Obj* obj) { obj->group; };

// Makes self's group field, when it has one, from group (moved in).
template <typename Obj, typename... Group>
void construct_group(Obj* self, Group&&... group) {
  if constexpr (KeepsGroup<Obj>) {
    using Field = decltype(Obj::group);
    new (&self->group) Field(std::forward<Group>(group)...);
  }
}

// The object itself, for the interpreter's own calls.
template <typename Obj>
PyObject* as_py(Obj* obj) {
  return reinterpret_cast<PyObject*>(obj);
}

// SECTION: classes

// Every class of the extension is wired by these templates. The object
// struct Obj (classes.h) gives its class's dotted name kTypeName, the short
// kName that messages use, and spec(), defined in the class's file.

// Releases the handle, frees the object and drops its class reference.
template <typename Obj>
void dealloc_object(PyObject* obj) {
  Obj* self = reinterpret_cast<Obj*>(obj);
  workbook::Ref<typename Obj::Native>::adopt(self->shared);  // dropped here
  std::destroy_at(&self->borrow);
  if constexpr (KeepsGroup<Obj>) std::destroy_at(&self->group);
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
template <typename Obj, typename... Group>
Obj* alloc_object(PyTypeObject* type, workbook::Ref<typename Obj::Native> ref,
                  Group&&... group) {
  allocfunc alloc = type->tp_alloc ? type->tp_alloc : PyType_GenericAlloc;
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) throw_pending();
  Obj* self = reinterpret_cast<Obj*>(obj);
  self->shared = ref.release();
  new (&self->borrow) decltype(self->borrow)();
  construct_group(self, std::forward<Group>(group)...);
  return self;
}

// A new object of type, one of the extension's own classes (from
// require_class), around ref. Such a class is never collected, has no
// variable part and keeps the generic allocation slot, so its objects are
// made here as that slot makes them, less the zeroing of fields that are set
// at once: a search may make a hundred thousand of them. On failure ref is
// released.
// An object with a group field (KeepsGroup) takes it as a third argument.
template <typename Obj, typename... Group>
PyObject* new_own_object(PyTypeObject* type,
                         workbook::Ref<typename Obj::Native> ref,
                         Group&&... group) {
  static_assert(KeepsGroup<Obj> ||
                    sizeof(Obj) == sizeof(HandleObject<typename Obj::Native>),
                "every field of the object is set here");
  static_assert(KeepsGroup<Obj> == (sizeof...(Group) == 1),
                "an object with a group field is made with its group");
  if (type->tp_alloc != PyType_GenericAlloc) {
    return as_py(alloc_object<Obj>(type, std::move(ref),
                                   std::forward<Group>(group)...));
  }
  void* memory = PyObject_Malloc(sizeof(Obj));
  if (memory == nullptr) {
    PyErr_NoMemory();
    throw_pending();
  }
  PyObject* obj = PyObject_Init(static_cast<PyObject*>(memory), type);
  Obj* self = reinterpret_cast<Obj*>(obj);
  self->shared = ref.release();
  new (&self->borrow) decltype(self->borrow)();
  construct_group(self, std::forward<Group>(group)...);
  return obj;
}

// A new object of the class around the handle (moved in), and its group
// when it keeps one.
template <typename Obj, typename... Group>
PyObject* new_py(workbook::Ref<typename Obj::Native> ref, Group&&... group) {
  return new_own_object<Obj>(require_class<Obj>(), std::move(ref),
                             std::forward<Group>(group)...);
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

// The __repr__ of a class whose text starts with the object's own class
// name (a subclass's, for a subclass): that name, then what tail(native)
// gives under a shared borrow and the native object's read lock.
template <typename Obj, typename Tail>
PyObject* class_name_repr(Obj* obj, Tail&& tail) {
  std::string text = repr_class_name(as_py(obj));
  SharedBorrow borrow(obj->borrow);
  text += read_native(obj, std::forward<Tail>(tail));
  return make_str(text);
}

// Runs write() on obj's native object under a shared borrow and its write
// lock.
template <typename Obj, typename F>
void write_locked(Obj* obj, F&& write) {
  static_assert(!std::is_same_v<typename Obj::Native, workbook::Cell>,
                "a cell write counts in its group: structs/cell.cc");
  SharedBorrow borrow(obj->borrow);
  workbook::WriteLock<typename Obj::Native> lock(obj->native());
  write(*lock);
}

}  // namespace binding

#endif  // QUORVEL_BINDING_HANDLE_OBJECT_H_
