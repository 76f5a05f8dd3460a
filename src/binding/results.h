// Search results as Python objects, made after the native search has
// released its locks: the library hands back handles and texts of its own.
//
//   auto found = [&] {
//     workbook::ReadLock<workbook::Sheet> lock(shared);
//     return workbook::sheet_find_cells_by_regex(*lock, regex);
//   }();
//   return to_python<PyReadableCell>(std::move(found), {});  // may raise
#ifndef QUORVEL_BINDING_RESULTS_H_
#define QUORVEL_BINDING_RESULTS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handle_object.h"
#include "makers.h"
#include "workbook/error.h"
#include "workbook/search/search.h"
#include "workbook/structs/cell.h"
#include "workbook/structs/sheet.h"

namespace binding {

// SECTION: Python results
//
// Found cells become objects of CellObj (PyCell or PyReadableCell). A Cell
// object keeps `group`, the cell group of the sheet searched (CellGroup:
// its writes count there); a ReadableCell keeps none, and is given an empty
// one.

inline PyObject* make_optional_str(const std::optional<std::string>& text) {
  return text ? make_str(*text) : make_none();
}

// A new object of CellObj around cell, keeping group when it is a Cell.
template <typename CellObj>
PyObject* cell_object(PyTypeObject* type, workbook::CellRef cell,
                      workbook::CellGroupRef group) {
  if constexpr (KeepsGroup<CellObj>) {
    // Without its group a Cell object's writes would reach no search cache.
    if (!group) throw Panic("a Cell object made without its cell group");
    return new_own_object<CellObj>(type, std::move(cell), std::move(group));
  } else {
    return new_own_object<CellObj>(type, std::move(cell));
  }
}

// None for an empty handle, else a new cell object on it.
template <typename CellObj>
PyObject* to_python(workbook::CellRef cell,
                    const workbook::CellGroupRef& group) {
  if (!cell) return make_none();
  return cell_object<CellObj>(require_class<CellObj>(), std::move(cell), group);
}

// None, or a new cell object on a new handle to *cell (a list search's hit,
// which points into the caller's list).
template <typename CellObj>
PyObject* to_python(const workbook::CellRef* cell,
                    const workbook::CellGroupRef& group) {
  if (cell == nullptr) return make_none();
  return cell_object<CellObj>(require_class<CellObj>(), *cell, group);
}

// The lists below count the group's references for all their objects in one
// step: a search may make a hundred thousand.

// A new list of new cell objects on new handles, in order.
template <typename CellObj>
PyObject* to_python(const std::vector<const workbook::CellRef*>& cells,
                    const workbook::CellGroupRef& group) {
  PyTypeObject* type = require_class<CellObj>();
  workbook::CellGroupRef::Batch groups(group, cells.size());
  return make_list_of(cells, [&](const workbook::CellRef* cell) {
    return cell_object<CellObj>(type, *cell, groups.take());
  });
}

// A new list of new cell objects, in order.
template <typename CellObj>
PyObject* to_python(std::vector<workbook::CellRef> cells,
                    const workbook::CellGroupRef& group) {
  PyTypeObject* type = require_class<CellObj>();
  workbook::CellGroupRef::Batch groups(group, cells.size());
  return make_list_of(cells, [&](workbook::CellRef cell) {
    return cell_object<CellObj>(type, std::move(cell), groups.take());
  });
}

// A new list of new cell objects: the cells of the pieces in order, one
// piece after another (read where the search left them, not joined first).
template <typename CellObj>
PyObject* to_python(workbook::CellPieces pieces,
                    const workbook::CellGroupRef& group) {
  PyTypeObject* type = require_class<CellObj>();
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  Owned list = make_list(static_cast<Py_ssize_t>(total));
  workbook::CellGroupRef::Batch groups(group, total);
  Py_ssize_t i = 0;
  for (auto& piece : pieces) {
    for (auto& cell : piece) {
      list_set(list.get(), i++,
               cell_object<CellObj>(type, std::move(cell), groups.take()));
    }
  }
  return list.release();
}

// A str.
template <typename CellObj>
PyObject* to_python(std::string text, const workbook::CellGroupRef&) {
  return make_str(text);
}

// A new list of str, in order.
template <typename CellObj>
PyObject* to_python(std::vector<std::string> texts,
                    const workbook::CellGroupRef&) {
  return make_list_of(texts, [](std::string text) { return make_str(text); });
}

// None or a str.
template <typename CellObj>
PyObject* to_python(std::optional<std::string> text,
                    const workbook::CellGroupRef&) {
  return make_optional_str(text);
}

// Raises the error value as RuntimeError, or converts the value.
template <typename CellObj, typename T>
PyObject* to_python(workbook::Result<T>&& result,
                    const workbook::CellGroupRef& group) {
  return to_python<CellObj>(unwrap(std::move(result)), group);
}

}  // namespace binding

#endif  // QUORVEL_BINDING_RESULTS_H_
