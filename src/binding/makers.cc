/*
 * Wraps the interpreter's constructors for native values and turns a nullptr result into a C++
 * throw. A failed str, float or list goes through result_failed, while a failed int or tuple
 * passes the pending error on; list_set and tuple_set store straight into a fresh container.
 */
#include "makers.h"

namespace binding {

namespace {

// Ends the call in the panic exception after printing the pending error;
// MemoryError is passed on as it is.
[[noreturn]] void result_failed() {
  // A failure with nothing pending still throws, after throw_pending sets SystemError.
  if (!PyErr_Occurred()) throw_pending();
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw PyErrorSet{};
  // Printing clears the indicator, so the panic set later stands alone instead of chaining onto
  // it.
  PyErr_Print();
  throw Panic("Python API call failed");
}

}  // namespace

PyObject* make_str(std::string_view text) {
  PyObject* out = PyUnicode_FromStringAndSize(
      text.data(), static_cast<Py_ssize_t>(text.size()));
  if (out == nullptr) result_failed();
  return out;
}

PyObject* make_float(double value) {
  PyObject* out = PyFloat_FromDouble(value);
  if (out == nullptr) result_failed();
  return out;
}

PyObject* make_int(long long value) {
  PyObject* out = PyLong_FromLongLong(value);
  if (out == nullptr) throw_pending();
  return out;
}

PyObject* make_uint(unsigned long long value) {
  PyObject* out = PyLong_FromUnsignedLongLong(value);
  if (out == nullptr) throw_pending();
  return out;
}

// New references to the shared singletons, so callers may release them like any other result.
PyObject* make_bool(bool value) { return Py_NewRef(value ? Py_True : Py_False); }

PyObject* make_none() { return Py_NewRef(Py_None); }

Owned make_list(Py_ssize_t size) {
  PyObject* out = PyList_New(size);
  if (out == nullptr) result_failed();
  return Owned::steal(out);
}

void list_set(PyObject* list, Py_ssize_t index, PyObject* item) {
  PyList_SET_ITEM(list, index, item);
}

Owned make_tuple(Py_ssize_t size) {
  PyObject* out = PyTuple_New(size);
  if (out == nullptr) throw_pending();
  return Owned::steal(out);
}

void tuple_set(PyObject* tuple, Py_ssize_t index, PyObject* item) {
  PyTuple_SET_ITEM(tuple, index, item);
}

}  // namespace binding
