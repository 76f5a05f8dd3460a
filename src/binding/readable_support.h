// What the classes and functions of the submodule readable share: running
// native work with the interpreter lock released, taking handles of what a
// search found, and turning them into ReadableCell objects and lists.
//
// A releasing member reads all of its arguments first, then runs its native
// work inside released(), which touches no Python object, and builds its
// Python result after the lock is back:
//
//   auto found = released([&] {
//     workbook::ReadLock<workbook::Sheet> lock(shared);
//     return take(workbook::sheet_find_cells_by_regex(*lock, regex));
//   });
//   return to_python(std::move(found));  // raises a search error
#ifndef QUORVEL_BINDING_READABLE_SUPPORT_H_
#define QUORVEL_BINDING_READABLE_SUPPORT_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/classes.h"
#include "binding/frame.h"
#include "workbook/error.h"

namespace binding {

// SECTION: the interpreter lock

// Runs work with the interpreter lock released and takes it back on every
// way out, exceptions included. work must not touch any Python object.
template <typename F>
auto released(F&& work) {
  AllowThreads unlocked;
  return work();
}

// SECTION: own handles of search results
//
// Search results point at handles owned by a locked list; take() copies them
// (one more reference each) before the lock goes. Needs no interpreter lock.

inline workbook::CellRef take(const workbook::CellRef* found) {
  return found ? *found : workbook::CellRef();
}

inline std::vector<workbook::CellRef> take(
    const std::vector<const workbook::CellRef*>& found) {
  std::vector<workbook::CellRef> cells;
  cells.reserve(found.size());
  for (const workbook::CellRef* cell : found) cells.push_back(*cell);
  return cells;
}

// Handles the search took for the caller (the sheet-level all searches).
inline std::vector<workbook::CellRef> take(
    std::vector<workbook::CellRef>&& cells) {
  return std::move(cells);
}

inline std::vector<std::string> take(std::vector<std::string>&& texts) {
  return std::move(texts);
}

inline std::optional<std::string> take(std::optional<std::string>&& text) {
  return std::move(text);
}

template <typename T>
auto take(workbook::Result<T>&& result)
    -> workbook::Result<decltype(take(std::move(result.value())))> {
  if (!result.ok()) return result.error();
  return take(std::move(result.value()));
}

// SECTION: results

// None for an empty handle, else a new ReadableCell on it.
PyObject* to_python(workbook::CellRef cell);
// A new list of new ReadableCell objects, in order.
PyObject* to_python(std::vector<workbook::CellRef> cells);
// A new list of str, in order.
PyObject* to_python(std::vector<std::string> texts);
// None or a str.
PyObject* to_python(std::optional<std::string> text);

// Raises the error value as RuntimeError, or converts the value.
template <typename T>
PyObject* to_python(workbook::Result<T>&& result) {
  return to_python(unwrap(std::move(result)));
}

// None for an empty handle, else a new ReadableSheet on it.
PyObject* readable_sheet_or_none(workbook::SheetRef sheet);

// The qualified name of obj's class, for a __repr__; the interpreter's
// failure to give it is raised.
std::string repr_class_name(PyObject* obj);

// SECTION: the submodule's functions

// create_finder (structs/readable/finder.cc).
extern PyMethodDef kCreateFinderDef;

// create_finder and the fifteen find_* functions, in the order they are
// added to the submodule.
const std::vector<PyMethodDef*>& readable_function_defs();

}  // namespace binding

#endif  // QUORVEL_BINDING_READABLE_SUPPORT_H_
