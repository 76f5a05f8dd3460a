// What the classes and functions of the submodule readable share: running
// native work with the interpreter lock released, and the table of the
// submodule's functions. (Search results are turned into objects by
// results.h.)
//
// A releasing member reads all of its arguments first, then runs its native
// work inside released(), which touches no Python object, and builds its
// Python result after the lock is back:
//
//   auto found = released([&] {
//     workbook::ReadLock<workbook::Sheet> lock(shared);
//     return take(workbook::sheet_find_cells_by_regex(*lock, regex));
//   });
//   return to_python<PyReadableCell>(std::move(found));  // raises an error
#ifndef QUORVEL_BINDING_READABLE_SUPPORT_H_
#define QUORVEL_BINDING_READABLE_SUPPORT_H_

#include <vector>

#include "binding/frame.h"

namespace binding {

// Runs work with the interpreter lock released and takes it back on every
// way out, exceptions included. work must not touch any Python object.
template <typename F>
auto released(F&& work) {
  AllowThreads unlocked;
  return work();
}

// create_finder (structs/readable/finder.cc).
extern PyMethodDef kCreateFinderDef;

// create_finder and the fifteen find_* functions, in the order they are
// added to the submodule.
const std::vector<PyMethodDef*>& readable_function_defs();

}  // namespace binding

#endif  // QUORVEL_BINDING_READABLE_SUPPORT_H_
