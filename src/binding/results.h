// Search results as Python objects, made after the native search has
// released its locks: the library hands back handles and texts of its own.
//
//   auto found = [&] {
//     workbook::ReadLock<workbook::Sheet> lock(shared);
//     return workbook::sheet_find_cells_by_regex(*lock, regex);
//   }();
//   return to_python<PyReadableCell>(std::move(found));  // raises an error
#ifndef QUORVEL_BINDING_RESULTS_H_
#define QUORVEL_BINDING_RESULTS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/handle_object.h"
#include "binding/makers.h"
#include "workbook/error.h"
#include "workbook/search.h"
#include "workbook/structs/cell.h"

namespace binding {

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

// None, or a new cell object on a new handle to *cell (a list search's hit,
// which points into the caller's list).
template <typename CellObj>
PyObject* to_python(const workbook::CellRef* cell) {
  if (cell == nullptr) return make_none();
  return new_py<CellObj>(*cell);
}

// A new list of new cell objects on new handles, in order.
template <typename CellObj>
PyObject* to_python(const std::vector<const workbook::CellRef*>& cells) {
  return make_list_of(cells, [](const workbook::CellRef* cell) {
    return new_py<CellObj>(*cell);
  });
}

// A new list of new cell objects, in order.
template <typename CellObj>
PyObject* to_python(std::vector<workbook::CellRef> cells) {
  PyTypeObject* type = require_class<CellObj>();
  return make_list_of(cells, [type](workbook::CellRef cell) {
    return new_own_object<CellObj>(type, std::move(cell));
  });
}

// A new list of new cell objects: the cells of the pieces in order, one
// piece after another (read where the search left them, not joined first).
template <typename CellObj>
PyObject* to_python(workbook::CellPieces pieces) {
  PyTypeObject* type = require_class<CellObj>();
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  Owned list = make_list(static_cast<Py_ssize_t>(total));
  Py_ssize_t i = 0;
  for (auto& piece : pieces) {
    for (auto& cell : piece) {
      list_set(list.get(), i++,
               new_own_object<CellObj>(type, std::move(cell)));
    }
  }
  return list.release();
}

// A str.
template <typename CellObj>
PyObject* to_python(std::string text) {
  return make_str(text);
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
