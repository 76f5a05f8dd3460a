/*
 * Raises Python errors from C++: each raising helper leaves the interpreter's error indicator set
 * and then throws PyErrorSet, so the stack unwinds with that error pending. It also makes the
 * panic exception class once, reads class names for messages, and renames a conversion's TypeError
 * after its argument, keeping the old error's cause and context.
 */
#include "errors.h"

#include "owned.h"

namespace binding {

PyObject* panic_exception_type() {
  // Made once and kept for the process; the interpreter lock guards it.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    // A BaseException subclass, so `except Exception` does not catch it; when making it fails,
    // type stays nullptr and the next call tries again.
    type = PyErr_NewException("quorvel.PanicException", PyExc_BaseException,
                              nullptr);
  }
  return type;
}

void set_panic(const std::string& message) {
  PyObject* type = panic_exception_type();
  if (type == nullptr) return;  // the failure to make it is set instead
  PyObject* text = PyUnicode_DecodeUTF8(message.data(),
                                        static_cast<Py_ssize_t>(message.size()),
                                        "replace");
  if (text == nullptr) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

void throw_pending() {
  // Makes sure an error is pending whenever PyErrorSet is thrown, even when the caller set none.
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, kNoneSet);
  throw PyErrorSet{};
}

void raise_error(const workbook::Error& error) {
  raise(PyExc_RuntimeError, error.full_text());
}

void raise(PyObject* exc_type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(
      message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(exc_type, text);
    Py_DECREF(text);
  }
  // Always throws; when the text could not be made, the decoding error is the one thrown.
  throw_pending();
}

std::string utf8(PyObject* str) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(str, &size);
  if (text == nullptr) throw_pending();
  return std::string(text, static_cast<std::size_t>(size));
}

std::string qualified_name(PyTypeObject* type) {
  Owned name = Owned::steal(PyType_GetQualName(type));
  if (name) {
    try {
      return utf8(name.get());
    } catch (const PyErrorSet&) {
      // cleared below
    }
  }
  // Never throws: a failure to read the name is cleared and replaced by the placeholder, unlike
  // repr_class_name, which passes it on.
  PyErr_Clear();
  return "<failed to extract type name>";
}

std::string repr_class_name(PyObject* obj) {
  Owned name = Owned::checked(PyType_GetQualName(Py_TYPE(obj)));
  return utf8(name.get());
}

void raise_cast_error(PyObject* obj, std::string_view expected) {
  std::string text = "'";
  text += qualified_name(Py_TYPE(obj));
  text += "' object cannot be cast as '";
  text += expected;
  // E.g. an int where a Sheet is wanted: 'int' object cannot be cast as 'Sheet'.
  text += "'";
  raise(PyExc_TypeError, text);
}

#if PY_VERSION_HEX >= 0x030C0000
PyObject* fetch_error() { return PyErr_GetRaisedException(); }
void restore_error(PyObject* exc) { PyErr_SetRaisedException(exc); }
#else
// 3.11 has only the three-part indicator.
PyObject* fetch_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  // Normalizing makes value an exception instance; the traceback is attached to it so that one
  // object carries all three parts.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) {
    PyException_SetTraceback(value, traceback);
  }
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
}
void restore_error(PyObject* exc) {
  if (exc == nullptr) return;
  // PyErr_Restore steals all three references, so the type gets a new one and GetTraceback
  // supplies another.
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc,
                PyException_GetTraceback(exc));
}
#endif

void prefix_argument_error(const char* name) {
  if (!PyErr_Occurred()) return;
  PyObject* old = fetch_error();
  // Only an exact TypeError is rewritten; any other error, subclasses included, is put back
  // unchanged.
  if (old == nullptr || Py_TYPE(old) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    restore_error(old);
    return;
  }
  // The replacement takes the place of the old error, so it keeps the old
  // one's cause, context and suppression, and does not chain to it.
  PyObject* text = PyObject_Str(old);
  if (text == nullptr) {
    Py_DECREF(old);
    return;  // the failure of str() is pending instead
  }
  // E.g. name "value" and old text "expected str" give "argument 'value': expected str".
  PyObject* message = PyUnicode_FromFormat("argument '%s': %U", name, text);
  Py_DECREF(text);
  PyObject* replacement =
      message ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
  Py_XDECREF(message);
  if (replacement == nullptr) {
    Py_DECREF(old);
    return;
  }
  PyObject* suppress = PyObject_GetAttrString(old, "__suppress_context__");
  PyException_SetCause(replacement, PyException_GetCause(old));
  PyException_SetContext(replacement, PyException_GetContext(old));
  if (suppress != nullptr) {
    PyObject_SetAttrString(replacement, "__suppress_context__", suppress);
    Py_DECREF(suppress);
  }
  // Drops any error left by reading or setting __suppress_context__ before the replacement is
  // restored.
  PyErr_Clear();
  Py_DECREF(old);
  restore_error(replacement);
}

}  // namespace binding
