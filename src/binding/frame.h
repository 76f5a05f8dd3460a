// The frame every Python entry point of the extension goes through.
//
// A body runs inside guard(): Python errors travel through it as the C++
// exception PyErrorSet (the interpreter's error indicator is already set),
// native error values are raised with raise_error(), and anything else thrown
// becomes the panic exception (std::bad_alloc becomes MemoryError). Nothing
// thrown ever crosses into the interpreter, except the forced unwind by which
// the C library ends a thread, which passes through untouched (ThreadEnd).
//
//   static PyObject* repr(PyObject* self) {
//     return guard([&] {
//       PyBook* book = check<PyBook>(self);
//       SharedBorrow borrow(book->borrow);
//       ...
//       return make_str(text);
//     });
//   }
//
// Every function here needs the interpreter lock unless it says otherwise.
#ifndef QUORVEL_BINDING_FRAME_H_
#define QUORVEL_BINDING_FRAME_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "workbook/error.h"
#include "workbook/shared.h"

namespace binding {

// SECTION: errors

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

// SECTION: the call guard

// Puts a caught C++ exception into the interpreter's error indicator.
void set_error_from_current_exception() noexcept;

// The forced unwind that ends a thread (glibc's pthread_exit, which the
// interpreter calls on a thread that wants the lock back while it is being
// finalized). It must travel on to the thread's start, never be dropped: the
// guards rethrow it, so they are not noexcept. Elsewhere a type never thrown.
#if defined(__GLIBCXX__)
using ThreadEnd = abi::__forced_unwind;
#else
struct ThreadEnd {};
#endif

// Runs body; returns its result, or nullptr with the error set.
template <typename F>
PyObject* guard(F&& body) {
  try {
    PyObject* result = body();
    if (result == nullptr) throw_pending();
    return result;
  } catch (const ThreadEnd&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

// Runs body (returning nothing); returns 0, or -1 with the error set.
template <typename F>
int guard_status(F&& body) {
  try {
    body();
    return 0;
  } catch (const ThreadEnd&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return -1;
  }
}

// SECTION: owned references

// One strong reference, released on destruction.
class Owned {
 public:
  Owned() = default;
  // Takes over p; throws PyErrorSet when p is nullptr (a failed call).
  static Owned checked(PyObject* p) {
    if (p == nullptr) throw_pending();
    return Owned(p);
  }
  static Owned steal(PyObject* p) { return Owned(p); }
  static Owned borrow(PyObject* p) { return Owned(Py_XNewRef(p)); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Owned() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Owned(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// SECTION: results
//
// A str, float or list that the interpreter cannot make (make_str,
// make_float, make_list): MemoryError passes as it is; any other failure is
// printed and ends the call in the panic exception "Python API call failed".
// The int and tuple makers raise the interpreter's error as it is; a bool
// or None cannot fail.

PyObject* make_str(std::string_view text);
PyObject* make_float(double value);
PyObject* make_int(long long value);
PyObject* make_uint(unsigned long long value);
PyObject* make_bool(bool value);
PyObject* make_none();
// A new list (tuple) of size empty items, each to be filled once with
// list_set (tuple_set), which steals the item.
Owned make_list(Py_ssize_t size);
void list_set(PyObject* list, Py_ssize_t index, PyObject* item);
Owned make_tuple(Py_ssize_t size);
void tuple_set(PyObject* tuple, Py_ssize_t index, PyObject* item);

// A new list holding make(item) for each item, in order; items are moved.
template <typename Range, typename Make>
PyObject* make_list_of(Range&& items, Make&& make) {
  Owned list = make_list(static_cast<Py_ssize_t>(items.size()));
  Py_ssize_t i = 0;
  for (auto& item : items) list_set(list.get(), i++, make(std::move(item)));
  return list.release();
}

// SECTION: the borrow flag
//
// Guards a Python object against re-entry from Python code that runs while
// one of its members converts arguments: many shared borrows, or one
// exclusive borrow. Changed only atomically, so a thread without the
// interpreter lock may hold a borrow.

class BorrowFlag {
 public:
  static constexpr std::size_t kExclusive = ~std::size_t{0};
  std::atomic<std::size_t>& value() { return value_; }

 private:
  std::atomic<std::size_t> value_{0};
};

// A shared borrow for the life of the guard; RuntimeError "Already mutably
// borrowed" when the object is exclusively borrowed.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag);
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() { flag_.value().fetch_sub(1, std::memory_order_release); }

 private:
  BorrowFlag& flag_;
};

// An exclusive borrow; RuntimeError "Already borrowed" when any borrow is
// held.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag);
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() { flag_.value().store(0, std::memory_order_release); }

 private:
  BorrowFlag& flag_;
};

// SECTION: the interpreter lock

// Releases the interpreter lock for its life. No Python object may be
// touched while it lives.
//
// A thread that takes the lock back while the interpreter is being finalized
// never returns from the destructor: CPython 3.11 to 3.13 would end it there
// by a forced unwind, which would run the destructors of the frames above
// (releasing Python references without the lock, into a dying interpreter)
// and end the process at the first noexcept frame. The thread waits for the
// process to exit instead, as CPython 3.14 itself makes it wait.
class AllowThreads {
 public:
  AllowThreads() : state_(PyEval_SaveThread()) {}
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;
  ~AllowThreads();

 private:
  PyThreadState* state_;
};

}  // namespace binding

#endif  // QUORVEL_BINDING_FRAME_H_
