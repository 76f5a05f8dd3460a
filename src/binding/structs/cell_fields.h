// The getters and value tests Cell and ReadableCell share. Each is a template
// on the object type; every one takes a shared borrow and the cell's read
// lock, never the sheet's.
#ifndef QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_
#define QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_

#include <string>

#include "binding/classes.h"
#include "binding/results.h"
#include "workbook/letters.h"
#include "workbook/value.h"

namespace binding::cell_fields {

using workbook::Cell;

// SECTION: getters

template <typename Object>
PyObject* get_row(Object* self) {
  return make_uint(
      read_locked(self, [](const Cell& c) { return c.coordinate.row; }));
}

template <typename Object>
PyObject* get_column(Object* self) {
  return make_uint(
      read_locked(self, [](const Cell& c) { return c.coordinate.column; }));
}

template <typename Object>
PyObject* get_letter(Object* self) {
  workbook::Coordinate at =
      read_locked(self, [](const Cell& c) { return c.coordinate; });
  return make_str(workbook::letter_reference(at));
}

template <typename Object>
PyObject* get_value(Object* self) {
  return make_str(read_locked(
      self, [](const Cell& c) { return workbook::value_to_text(c.value); }));
}

template <typename Object>
PyObject* get_formula(Object* self) {
  return make_optional_str(
      read_locked(self, [](const Cell& c) { return c.formula(); }));
}

template <typename Object>
PyObject* get_style(Object* self) {
  return make_optional_str(
      read_locked(self, [](const Cell& c) { return c.style_id(); }));
}

template <typename Object>
PyObject* get_data_type(Object* self) {
  return make_str(read_locked(
      self, [](const Cell& c) { return std::string(c.data_type()); }));
}

// SECTION: value tests

template <typename Object>
PyObject* is_formula(Object* self) {
  return make_bool(read_locked(self, [](const Cell& c) {
    return c.formula().has_value() && c.data_type() == "f";
  }));
}

template <typename Object, workbook::ValueKind Kind>
PyObject* is_value(Object* self) {
  return make_bool(read_locked(self, [](const Cell& c) {
    return workbook::value_kind(c.value) == Kind;
  }));
}

}  // namespace binding::cell_fields

#endif  // QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_
