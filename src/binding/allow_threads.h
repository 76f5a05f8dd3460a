// Running native work with the interpreter lock released.
//
// A releasing member reads all of its arguments first, then runs its native
// work inside released(), which touches no Python object, and builds its
// Python result after the lock is back:
//
//   auto found = released([&] {
//     workbook::ReadLock<workbook::Sheet> lock(shared);
//     return workbook::sheet_find_cells_by_regex(*lock, regex);
//   });
//   return to_python<PyReadableCell>(std::move(found), {});  // may raise
#ifndef QUORVEL_BINDING_ALLOW_THREADS_H_
#define QUORVEL_BINDING_ALLOW_THREADS_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace binding {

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

// Runs work with the interpreter lock released and takes it back on every
// way out, exceptions included. work must not touch any Python object.
template <typename F>
auto released(F&& work) {
  AllowThreads unlocked;
  return work();
}

}  // namespace binding

#endif  // QUORVEL_BINDING_ALLOW_THREADS_H_
