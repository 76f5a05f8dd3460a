// How a heap class of the extension is made: its spec, built into a class
// object by PyType_FromSpec with its slots grouped by protocol.
#ifndef QUORVEL_BINDING_CLASS_SPEC_H_
#define QUORVEL_BINDING_CLASS_SPEC_H_

#include "errors.h"

namespace binding {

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

// The class for a check or an object maker: a failed build goes to the
// unraisable hook and ends the call in the panic exception.
PyTypeObject* require_class(PyTypeObject* type, const char* class_name);

}  // namespace binding

#endif  // QUORVEL_BINDING_CLASS_SPEC_H_
