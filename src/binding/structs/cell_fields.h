// The getters and value tests Cell and ReadableCell share, and the one
// attribute table both classes take them from. Each getter is a template on
// the object type; every one takes a shared borrow and the cell's read
// lock, never the sheet's.
#ifndef QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_
#define QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_

#include <string>
#include <vector>

#include "classes.h"
#include "results.h"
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

// SECTION: the attribute table

// An attribute: read-only without a setter.
template <typename Obj, GetterBody<Obj> Get, SetterBody Set = nullptr>
PyGetSetDef field(const char* name) {
  if constexpr (Set == nullptr) {
    return getter<Obj, Get>(name);
  } else {
    return attribute<Obj, Get, Set>(name);
  }
}

// The attribute table of a cell class (static, ending in the empty entry):
// Cell passes the setters of value, formula and style and its own
// hidden_value attribute; ReadableCell passes none and has no hidden_value.
template <typename Obj, SetterBody SetValue = nullptr,
          SetterBody SetFormula = nullptr, SetterBody SetStyle = nullptr,
          GetterBody<Obj> GetHidden = nullptr, SetterBody SetHidden = nullptr>
PyGetSetDef* attributes() {
  using workbook::ValueKind;
  // Never freed: the class keeps pointing at it.
  static std::vector<PyGetSetDef>& table = *new std::vector<PyGetSetDef>([] {
    std::vector<PyGetSetDef> t = {
        field<Obj, get_row<Obj>>("row"),
        field<Obj, get_column<Obj>>("column"),
        field<Obj, get_letter<Obj>>("letter"),
        field<Obj, get_value<Obj>, SetValue>("value"),
        field<Obj, get_formula<Obj>, SetFormula>("formula"),
        field<Obj, get_style<Obj>, SetStyle>("style"),
        field<Obj, get_data_type<Obj>>("data_type"),
    };
    if constexpr (GetHidden != nullptr) {
      t.push_back(field<Obj, GetHidden, SetHidden>("hidden_value"));
    }
    t.insert(t.end(),
             {
                 field<Obj, is_formula<Obj>>("is_formula"),
                 field<Obj, is_value<Obj, ValueKind::kEmpty>>("is_value_empty"),
                 field<Obj, is_value<Obj, ValueKind::kNumber>>(
                     "is_value_numeric"),
                 field<Obj, is_value<Obj, ValueKind::kInteger>>(
                     "is_value_integer"),
                 field<Obj, is_value<Obj, ValueKind::kBool>>("is_value_bool"),
                 field<Obj, is_value<Obj, ValueKind::kDateTime>>(
                     "is_value_datetime"),
                 kGetSetsEnd,
             });
    return t;
  }());
  return table.data();
}

}  // namespace binding::cell_fields

#endif  // QUORVEL_BINDING_STRUCTS_CELL_FIELDS_H_
