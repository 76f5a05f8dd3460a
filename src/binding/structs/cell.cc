// Cell: a view of one cell of a sheet.
//
// Every member takes a shared borrow and only the cell's own lock, never the
// sheet's.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "binding/classes.h"
#include "binding/structs/cell_fields.h"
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

// Converts the value, then runs change() on the cell under its write lock.
template <void (*Change)(Cell&, std::string)>
void set_text(PyObject* self, PyObject* value) {
  std::string text = convert_arg<Text>("value", value);
  write_locked(check<PyCell>(self),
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

// Converts `value` by Kind, then stores it.
template <typename Kind>
PyObject* set_typed(PyCell* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  CellValue value(std::in_place_type<typename Kind::type>, args.get<Kind>(0));
  {
    workbook::WriteLock<Cell> lock(self->native());
    workbook::replace_value(*lock, std::move(value));
  }
  return make_none();
}

constexpr Decl kSetValueBool{"set_value_bool", {{"value"}}};
constexpr Decl kSetValueNumber = renamed(kSetValueBool, "set_value_number");
constexpr Decl kSetValueInteger = renamed(kSetValueBool, "set_value_integer");
constexpr Decl kSetValueDatetime = renamed(kSetValueBool, "set_value_datetime");

// SECTION: slots

PyObject* repr(PyCell* self) {
  workbook::Coordinate at =
      read_locked(self, [](const Cell& c) { return c.coordinate; });
  return make_str("Cell, Coords: " + workbook::format_coordinate(at));
}

PyMethodDef kMethods[] = {
    method<PyCell, kSetValueBool, set_typed<Bool>>(),
    method<PyCell, kSetValueNumber, set_typed<Float>>(),
    method<PyCell, kSetValueInteger, set_typed<Int32>>(),
    method<PyCell, kSetValueDatetime, set_typed<NaiveDateTime>>(),
    kMethodsEnd,
};

namespace fields = cell_fields;

PyGetSetDef kGetSets[] = {
    getter<PyCell, fields::get_row<PyCell>>("row"),
    getter<PyCell, fields::get_column<PyCell>>("column"),
    getter<PyCell, fields::get_letter<PyCell>>("letter"),
    attribute<PyCell, fields::get_value<PyCell>, set_text<change_value>>(
        "value"),
    attribute<PyCell, fields::get_formula<PyCell>, set_text<change_formula>>(
        "formula"),
    attribute<PyCell, fields::get_style<PyCell>, set_text<change_style>>(
        "style"),
    getter<PyCell, fields::get_data_type<PyCell>>("data_type"),
    attribute<PyCell, get_hidden_value, set_text<change_hidden_value>>(
        "hidden_value"),
    getter<PyCell, fields::is_formula<PyCell>>("is_formula"),
    getter<PyCell, fields::is_value<PyCell, ValueKind::kEmpty>>(
        "is_value_empty"),
    getter<PyCell, fields::is_value<PyCell, ValueKind::kNumber>>(
        "is_value_numeric"),
    getter<PyCell, fields::is_value<PyCell, ValueKind::kInteger>>(
        "is_value_integer"),
    getter<PyCell, fields::is_value<PyCell, ValueKind::kBool>>("is_value_bool"),
    getter<PyCell, fields::is_value<PyCell, ValueKind::kDateTime>>(
        "is_value_datetime"),
    kGetSetsEnd,
};

}  // namespace

ClassSpec PyCell::spec() {
  return {.repr = repr_entry<PyCell, repr>,
          .methods = kMethods,
          .getsets = kGetSets};
}

}  // namespace binding
