// Python errors as C++ exceptions, and the raising helpers every entry point
// uses.
//
// A body throws PyErrorSet once the interpreter's error indicator holds the
// failure (raise() and friends set it and throw); a native error value is
// raised as RuntimeError with raise_error(); a fatal failure is a Panic,
// which the call guard (guard.h) turns into the panic exception.
//
// Every function here needs the interpreter lock.
#ifndef QUORVEL_BINDING_ERRORS_H_
#define QUORVEL_BINDING_ERRORS_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "workbook/error.h"

namespace binding {

// The SystemError text when a failure left no error set.
inline constexpr char kNoneSet[] =
    "attempted to fetch exception but none was set";

// Thrown when the interpreter's error indicator holds the failure.
struct PyErrorSet {};

// A fatal failure: becomes the panic exception with this message.
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The panic exception class, derived directly from BaseException and made on
// first use; nullptr with the error set when it cannot be made.
PyObject* panic_exception_type();

// Sets the panic exception with message as its single argument.
void set_panic(const std::string& message);

// Throws PyErrorSet; sets SystemError "attempted to fetch exception but none
// was set" first when no error is pending.
[[noreturn]] void throw_pending();

// Raises RuntimeError with the error value's full text.
[[noreturn]] void raise_error(const workbook::Error& error);

// Raises exc_type with message.
[[noreturn]] void raise(PyObject* exc_type, const std::string& message);

// Raises TypeError "'T' object cannot be cast as 'expected'", T the
// qualified name of obj's class.
[[noreturn]] void raise_cast_error(PyObject* obj, std::string_view expected);

// The UTF-8 text of a str (or subclass); a failure to encode is raised.
std::string utf8(PyObject* str);

// The qualified name of a class; "<failed to extract type name>" when it
// cannot be read (the error is cleared).
std::string qualified_name(PyTypeObject* type);

// The qualified name of obj's class, for a __repr__; the interpreter's
// failure to give it is raised.
std::string repr_class_name(PyObject* obj);

// Takes the pending exception out of the indicator (new reference, or
// nullptr when none is pending), and puts one back (stealing it).
PyObject* fetch_error();
void restore_error(PyObject* exc);

// If the pending error is exactly a TypeError, replaces it with TypeError
// "argument 'NAME': " + str(error), carrying over the old error's cause and
// context; every other error stays as it is.
void prefix_argument_error(const char* name);

// Unwraps a native result or raises its error value.
template <typename T>
T unwrap(workbook::Result<T>&& result) {
  if (!result.ok()) raise_error(result.error());
  return std::move(result.value());
}

}  // namespace binding

#endif  // QUORVEL_BINDING_ERRORS_H_
