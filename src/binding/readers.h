// Reading arbitrary Python objects into new native data, for the submodule
// readable: sheet-like and cell-like objects, the `cells` list of the find_*
// functions, and the sequence arguments `rows`, `cols` and `name_list`.
//
// A dict (or dict subclass) is read by item, any other object by attribute;
// every key is required. Values are read into an InputValue first and then
// converted leniently: what cannot be read as a row or column becomes 0, a
// missing text becomes empty; only a lookup, the reading of one value or a
// `cells` value that is not a list can fail. Errors are raised as PyErrorSet
// with the interpreter's exception unchanged (no argument prefix).
//
// What is built belongs to the caller alone and refers to no Python object.
//
// Every function here needs the interpreter lock.
//
//   workbook::SheetRef sheet = read_sheet_object(obj);
//   std::vector<workbook::CellRef> cells = read_cell_list(list);
//   std::uint16_t col = input_value_to_column(read_input_value(obj));
#ifndef QUORVEL_BINDING_READERS_H_
#define QUORVEL_BINDING_READERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "errors.h"
#include "owned.h"
#include "workbook/structs/cell.h"
#include "workbook/structs/sheet.h"

namespace binding {

// SECTION: generic values

// A value read out of any Python object; owns what it holds, and a copy is
// deep. Dates, tuples, mappings and the like arrive as their str() text.
struct InputValue {
  // Its destructor frees nested lists one level at a time, so freeing a list
  // nested any depth never runs out of stack.
  struct List : std::vector<InputValue> {
    using std::vector<InputValue>::vector;
    List() = default;
    List(const List&) = default;
    List(List&&) noexcept = default;
    List& operator=(const List&) = default;
    List& operator=(List&&) noexcept = default;
    ~List();
  };
  struct None {};
  // In this order: Text, Integer, Float, Bool, List, None.
  std::variant<std::string, std::int64_t, double, bool, List, None> value;
};

// The first rule that applies: None; exactly bool; int (or subclass) as
// signed 64-bit (OverflowError beyond); float (or subclass); str (or
// subclass) as UTF-8 (UnicodeEncodeError for lone surrogates); list (or
// subclass), item by item in the list walk; anything else its str() text.
// A list nested too deep (one that holds itself) gives RecursionError. The
// nesting is walked with a stack of its own, not the C stack, so a deep list
// is read whatever the thread's stack size; the depth counts against the
// interpreter's recursion limit as a call would.
InputValue read_input_value(PyObject* obj);

// Text as is; Integer in decimal; Float as a Number's value text ("1", "2.5",
// "0.0000001", "NaN", "-inf", "-0"); Bool "true"/"false"; None ""; a List as
// "[" + item texts joined by ", " + "]".
std::string input_value_text(const InputValue& value);
// None gives nullopt, anything else input_value_text.
std::optional<std::string> input_value_opt_text(const InputValue& value);

// Text: "+"? digits, at most 4294967295, else 0. Integer: the low 32 bits.
// Float: truncated and saturated to 0..4294967295, NaN 0. Bool 1 or 0.
// List and None: 0.
std::uint32_t input_value_to_row(const InputValue& value);
// As a row, with the limit 65535 for texts, the low 16 bits of an Integer
// and floats clamped to 0..65535.
std::uint16_t input_value_to_column(const InputValue& value);

// SECTION: sheet-like and cell-like objects

// Keys in order "row", "column", "value", "formula", "data_type",
// "style_id"; a new cell by workbook::cell_from_parts in a new holder.
workbook::CellRef read_cell_object(PyObject* obj);

// Keys in order "name", "sheet_state", "merge_cells", "cells" (a list or
// list subclass, else TypeError "'T' object cannot be cast as 'list'"); a
// new sheet without comments or row and column records, in a new holder.
// Of two cells with one key the later is kept.
workbook::SheetRef read_sheet_object(PyObject* obj);

// One private copy per item of a list (or list subclass), in order; the
// copies share only the freshly read cells. The first failure ends it.
std::vector<workbook::Sheet> collect_sheet_copies(PyObject* list);

// SECTION: list arguments

// The handles of the items of a list (or list subclass), in order: a
// ReadableCell item gives its own handle, any other item a new cell read by
// read_cell_object. Errors pass unchanged.
std::vector<workbook::CellRef> read_cell_list(PyObject* list);

// Conversion kinds (args.h) for the sequence arguments. A str is refused, an
// object that fails the sequence check gives "'T' object cannot be cast as
// 'Sequence'", and each item converts as a row, a column or a text. As
// parameter kinds (member.h) their TypeErrors carry the argument-name prefix.
struct RowList {
  using type = std::vector<std::uint32_t>;
  static type convert(PyObject* obj);
};
struct ColumnList {
  using type = std::vector<std::uint16_t>;
  static type convert(PyObject* obj);
};
struct NameList {
  using type = std::vector<std::string>;
  static type convert(PyObject* obj);
};

}  // namespace binding

#endif  // QUORVEL_BINDING_READERS_H_
