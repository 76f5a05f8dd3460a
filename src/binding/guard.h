// The call guard every Python entry point of the extension goes through.
//
// A body runs inside guard(): Python errors travel through it as the C++
// exception PyErrorSet (errors.h), and anything else thrown becomes the
// panic exception (std::bad_alloc becomes MemoryError). Nothing thrown ever
// crosses into the interpreter, except the forced unwind by which the C
// library ends a thread, which passes through untouched (ThreadEnd).
//
//   static PyObject* repr(PyObject* self) {
//     return guard([&] {
//       PyBook* book = check<PyBook>(self);
//       SharedBorrow borrow(book->borrow);
//       ...
//       return make_str(text);
//     });
//   }
#ifndef QUORVEL_BINDING_GUARD_H_
#define QUORVEL_BINDING_GUARD_H_

// First: its headers say which C++ library this is (__GLIBCXX__).
#include "errors.h"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace binding {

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

}  // namespace binding

#endif  // QUORVEL_BINDING_GUARD_H_
