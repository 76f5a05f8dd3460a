// Cell: a view of one cell of a sheet.
//
// Every member takes a shared borrow and only the cell's own lock, never the
// sheet's.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "classes.h"
#include "structs/cell_fields.h"
#include "workbook/letters.h"
#include "workbook/structs/sheet_edit.h"

namespace binding {

namespace {

using workbook::Cell;
using workbook::CellValue;
using workbook::ValueKind;

// SECTION: getters only this class has (the shared ones are in
// cell_fields.h)

PyObject* get_hidden_value(PyCell* self) {
  return make_optional_str(
      read_locked(self, [](const Cell& c) { return c.hidden_value(); }));
}

// SECTION: settable attributes (converted under the name `value` first)

// Runs change() on the cell under a shared borrow and its write lock, the
// write counted in the group of the sheets that hold the cell first.
template <typename F>
void write_cell(PyCell* self, F&& change) {
  SharedBorrow borrow(self->borrow);
  workbook::WriteLock<Cell> lock(self->native());
  self->group->count_write();
  change(*lock);
}

// Converts the value, then changes the cell (write_cell).
template <void (*Change)(Cell&, std::string)>
void set_text(PyObject* self, PyObject* value) {
  std::string text = convert_arg<Text>("value", value);
  write_cell(check<PyCell>(self),
             [&](Cell& c) { Change(c, std::move(text)); });
}

void change_value(Cell& c, std::string text) {
  workbook::replace_value_from_text(c, text);
}

void change_formula(Cell& c, std::string text) {
  c.set_formula(std::move(text));
  c.set_data_type("f");
}

void change_style(Cell& c, std::string text) {
  c.set_style_id(std::move(text));
}

void change_hidden_value(Cell& c, std::string text) {
  c.set_hidden_value(std::move(text));
}

// SECTION: typed value setters

// Stores the converted `value`.
template <typename T>
PyObject* set_typed(PyCell* self, T value) {
  CellValue cell_value(std::in_place_type<T>, std::move(value));
  {
    // The member holds the borrow already.
    workbook::WriteLock<Cell> lock(self->native());
    self->group->count_write();
    workbook::replace_value(*lock, std::move(cell_value));
  }
  return make_none();
}

template <typename Kind>
constexpr Member<Borrow::kShared, Kind> kSetValue{"", {"value"}};
constexpr auto kSetValueBool = renamed(kSetValue<Bool>, "set_value_bool");
constexpr auto kSetValueNumber = renamed(kSetValue<Float>, "set_value_number");
constexpr auto kSetValueInteger =
    renamed(kSetValue<Int32>, "set_value_integer");
constexpr auto kSetValueDatetime =
    renamed(kSetValue<NaiveDateTime>, "set_value_datetime");

// SECTION: slots

PyObject* repr(PyCell* self) {
  workbook::Coordinate at =
      read_locked(self, [](const Cell& c) { return c.coordinate; });
  return make_str("Cell, Coords: " + workbook::format_coordinate(at));
}

PyMethodDef kMethods[] = {
    method<PyCell, kSetValueBool, set_typed<bool>>(),
    method<PyCell, kSetValueNumber, set_typed<double>>(),
    method<PyCell, kSetValueInteger, set_typed<std::int32_t>>(),
    method<PyCell, kSetValueDatetime, set_typed<workbook::DateTime>>(),
    kMethodsEnd,
};

}  // namespace

ClassSpec PyCell::spec() {
  return class_spec<PyCell, repr>(
      kMethods,
      cell_fields::attributes<PyCell, set_text<change_value>,
                              set_text<change_formula>, set_text<change_style>,
                              get_hidden_value, set_text<change_hidden_value>>());
}

}  // namespace binding
