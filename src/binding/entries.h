// The entries through which the interpreter calls every member: each puts
// its body behind the call guard (guard.h), parses the call by the member's
// declaration (member.h), checks self, takes the declared borrow and hands
// the body typed arguments; and the method table entries made from them.
//
//   PyObject* add_sheet(PyBook* self, std::string name, std::string state);
//   PyMethodDef kMethods[] = {method<PyBook, kAddSheet, add_sheet>(),
//                             kMethodsEnd};
#ifndef QUORVEL_BINDING_ENTRIES_H_
#define QUORVEL_BINDING_ENTRIES_H_

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "args.h"
#include "borrow.h"
#include "class_spec.h"
#include "guard.h"
#include "handle_object.h"
#include "member.h"

namespace binding {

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
  template <typename Flag>
  explicit NoBorrow(Flag&) {}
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

// The spec of the class of Obj with the __repr__ Repr and its member tables.
template <typename Obj, GetterBody<Obj> Repr>
ClassSpec class_spec(PyMethodDef* methods, PyGetSetDef* getsets) {
  return {.repr = repr_entry<Obj, Repr>, .methods = methods, .getsets = getsets};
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

#endif  // QUORVEL_BINDING_ENTRIES_H_
