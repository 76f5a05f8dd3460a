/*
 * Builds a heap class from a ClassSpec by collecting its set fields into a PyType_Slot list for
 * PyType_FromSpec, and turns a failed build into the panic exception.
 */
#include "class_spec.h"

#include <string>
#include <vector>

namespace binding {

PyTypeObject* build_class(const char* name, int basicsize,
                          const ClassSpec& spec) {
  std::vector<PyType_Slot> slots;
  // Object lifetime
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
  slots.push_back({Py_tp_free, reinterpret_cast<void*>(PyObject_Free)});
  if (spec.constructor != nullptr) {
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.constructor)});
  }
  // Text forms
  if (spec.doc != nullptr) {
    slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  }
  if (spec.repr != nullptr) {
    slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
  }
  // Members
  if (spec.methods != nullptr) {
    slots.push_back({Py_tp_methods, spec.methods});
  }
  if (spec.getsets != nullptr) {
    slots.push_back({Py_tp_getset, spec.getsets});
  }
  // PyType_FromSpec reads slots up to this zero entry, so it must come last.
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (spec.subclassable) flags |= Py_TPFLAGS_BASETYPE;
  // With no constructor there is no tp_new slot, and this flag makes calling the class a
  // TypeError.
  if (spec.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec type_spec = {name, basicsize, 0, flags, slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

PyTypeObject* require_class(PyTypeObject* type, const char* class_name) {
  if (type != nullptr) return type;
  // Reports the pending build error through the unraisable hook and clears it before the panic is
  // thrown.
  PyErr_WriteUnraisable(nullptr);
  throw Panic(std::string("failed to create type object for `") + class_name +
              "`");
}

}  // namespace binding
