// The getters and value tests Cell and ReadableCell share. Each is a template
// on the object type; CellClass<Object> says how self is checked. Every one
// takes a shared borrow and the cell's read lock, never the sheet's.
#ifndef QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_
#define QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_

#include <optional>
#include <string>

#include "binding/classes.h"
#include "workbook/letters.h"
#include "workbook/value.h"

namespace binding::cell_fields {

template <typename Object>
struct CellClass;

template <>
struct CellClass<PyCell> {
  static PyCell* check(PyObject* obj) { return check_cell(obj); }
};

template <>
struct CellClass<PyReadableCell> {
  static PyReadableCell* check(PyObject* obj) {
    return check_readable_cell(obj);
  }
};

// Copies what read() gives out under the cell's read lock.
template <typename Object, typename F>
auto read_field(PyObject* self, F&& read) {
  Object* cell = CellClass<Object>::check(self);
  SharedBorrow borrow(cell->borrow);
  workbook::ReadLock<workbook::Cell> lock(cell->native());
  return read(*lock);
}

inline PyObject* make_optional_str(const std::optional<std::string>& text) {
  return text ? make_str(*text) : make_none();
}

// SECTION: getters

template <typename Object>
PyObject* get_row(PyObject* self) {
  return make_uint(read_field<Object>(
      self, [](const workbook::Cell& c) { return c.coordinate.row; }));
}

template <typename Object>
PyObject* get_column(PyObject* self) {
  return make_uint(read_field<Object>(
      self, [](const workbook::Cell& c) { return c.coordinate.column; }));
}

template <typename Object>
PyObject* get_letter(PyObject* self) {
  workbook::Coordinate at = read_field<Object>(
      self, [](const workbook::Cell& c) { return c.coordinate; });
  return make_str(workbook::letter_reference(at));
}

template <typename Object>
PyObject* get_value(PyObject* self) {
  return make_str(read_field<Object>(self, [](const workbook::Cell& c) {
    return workbook::value_to_text(c.value);
  }));
}

template <typename Object>
PyObject* get_formula(PyObject* self) {
  return make_optional_str(read_field<Object>(
      self, [](const workbook::Cell& c) { return c.formula(); }));
}

template <typename Object>
PyObject* get_style(PyObject* self) {
  return make_optional_str(read_field<Object>(
      self, [](const workbook::Cell& c) { return c.style_id(); }));
}

template <typename Object>
PyObject* get_data_type(PyObject* self) {
  return make_str(read_field<Object>(self, [](const workbook::Cell& c) {
    return std::string(c.data_type());
  }));
}

// SECTION: value tests

template <typename Object>
PyObject* is_formula(PyObject* self) {
  return make_bool(read_field<Object>(self, [](const workbook::Cell& c) {
    return c.formula().has_value() && c.data_type() == "f";
  }));
}

template <typename Object, workbook::ValueKind Kind>
PyObject* is_value(PyObject* self) {
  return make_bool(read_field<Object>(self, [](const workbook::Cell& c) {
    return workbook::value_kind(c.value) == Kind;
  }));
}

}  // namespace binding::cell_fields

#endif  // QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_
