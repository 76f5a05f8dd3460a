// Search results: own handles taken under the lock, then Python objects made
// after it.
//
//   auto found = [&] {
//     workbook::ReadLock<workbook::Sheet> lock(shared);
//     return take(workbook::sheet_find_cells_by_regex(*lock, regex));
//   }();
//   return to_python<PyReadableCell>(std::move(found));  // raises an error
#ifndef QUORVEL_BINDING_RESULTS_H_
#define QUORVEL_BINDING_RESULTS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/types.h"
#include "workbook/error.h"
#include "workbook/structs/cell.h"

namespace binding {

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

// SECTION: Python results
//
// Found cells become objects of CellObj (PyCell or PyReadableCell).

inline PyObject* make_optional_str(const std::optional<std::string>& text) {
  return text ? make_str(*text) : make_none();
}

// None for an empty handle, else a new cell object on it.
template <typename CellObj>
PyObject* to_python(workbook::CellRef cell) {
  if (!cell) return make_none();
  return new_py<CellObj>(std::move(cell));
}

// A new list of new cell objects, in order.
template <typename CellObj>
PyObject* to_python(std::vector<workbook::CellRef> cells) {
  return make_list_of(cells, new_py<CellObj>);
}

// A new list of str, in order.
template <typename CellObj>
PyObject* to_python(std::vector<std::string> texts) {
  return make_list_of(texts, [](std::string text) { return make_str(text); });
}

// None or a str.
template <typename CellObj>
PyObject* to_python(std::optional<std::string> text) {
  return make_optional_str(text);
}

// Raises the error value as RuntimeError, or converts the value.
template <typename CellObj, typename T>
PyObject* to_python(workbook::Result<T>&& result) {
  return to_python<CellObj>(unwrap(std::move(result)));
}

}  // namespace binding

#endif  // QUORVEL_BINDING_RESULTS_H_
