#include "binding/readers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "binding/args.h"
#include "binding/classes.h"
#include "workbook/value.h"

namespace binding {

namespace {

// SECTION: the list walk

// Calls each(item) for the items of a list (or list subclass), read from the
// list's own storage. Python code that each() runs may change the list, so
// the position is checked against the current length at every step (a list
// that shrinks ends early) and against the first length (items appended
// meanwhile are not read). Each item is held while it is read.
template <typename Each>
void walk_list(PyObject* list, Each&& each) {
  Owned held = Owned::borrow(list);
  const Py_ssize_t first_length = PyList_GET_SIZE(list);
  for (Py_ssize_t i = 0; i < first_length && i < PyList_GET_SIZE(list); ++i) {
    Owned item = Owned::borrow(PyList_GET_ITEM(list, i));
    each(item.get());
  }
}

// SECTION: keys

// The ten keys, interned once and kept for the process (under the
// interpreter lock).
PyObject* key_object(PyObject*& cache, const char* name) {
  if (cache == nullptr) {
    cache = PyUnicode_InternFromString(name);
    if (cache == nullptr) throw_pending();
  }
  return cache;
}

#define QUORVEL_KEY(fn, text)              \
  PyObject* fn() {                         \
    static PyObject* cache = nullptr;      \
    return key_object(cache, text);        \
  }
QUORVEL_KEY(key_row, "row")
QUORVEL_KEY(key_column, "column")
QUORVEL_KEY(key_value, "value")
QUORVEL_KEY(key_formula, "formula")
QUORVEL_KEY(key_data_type, "data_type")
QUORVEL_KEY(key_style_id, "style_id")
QUORVEL_KEY(key_name, "name")
QUORVEL_KEY(key_sheet_state, "sheet_state")
QUORVEL_KEY(key_merge_cells, "merge_cells")
QUORVEL_KEY(key_cells, "cells")
#undef QUORVEL_KEY

// obj[key] for a dict or dict subclass (its __getitem__ and __missing__ take
// part), getattr(obj, key) for anything else.
Owned look_up(PyObject* obj, PyObject* key) {
  if (PyDict_Check(obj)) return Owned::checked(PyObject_GetItem(obj, key));
  return Owned::checked(PyObject_GetAttr(obj, key));
}

InputValue read_key(PyObject* obj, PyObject* key) {
  Owned found = look_up(obj, key);
  return read_input_value(found.get());
}

// SECTION: lenient numbers

// "+"? digits, at most limit; anything else 0.
std::uint32_t text_to_number(const std::string& text, std::uint32_t limit) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return 0;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// Truncated toward zero and clamped to 0..limit; NaN gives 0.
std::uint32_t float_to_number(double value, std::uint32_t limit) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<double>(limit)) return limit;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t to_number(const InputValue& value, std::uint32_t limit) {
  return std::visit(
      [&](const auto& v) -> std::uint32_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return text_to_number(v, limit);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          // Two's complement low bits.
          return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) &
                                            limit);
        } else if constexpr (std::is_same_v<V, double>) {
          return float_to_number(v, limit);
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? 1 : 0;
        } else {
          return 0;  // List, None
        }
      },
      value.value);
}

// Merge-range columns: the row rule, then the low 16 bits.
std::uint16_t merge_column(const InputValue& value) {
  return static_cast<std::uint16_t>(input_value_to_row(value));
}

std::vector<workbook::MergeRange> read_merge_ranges(const InputValue& value) {
  std::vector<workbook::MergeRange> ranges;
  const auto* items = std::get_if<InputValue::List>(&value.value);
  if (items == nullptr) return ranges;  // a str, tuple, None or number
  ranges.reserve(items->size());
  const InputValue none{InputValue::None{}};
  for (const InputValue& item : *items) {
    workbook::MergeRange range;
    if (const auto* parts = std::get_if<InputValue::List>(&item.value)) {
      auto part = [&](std::size_t k) -> const InputValue& {
        return k < parts->size() ? (*parts)[k] : none;
      };
      range.start_row = input_value_to_row(part(0));
      range.end_row = input_value_to_row(part(1));
      range.start_col = merge_column(part(2));
      range.end_col = merge_column(part(3));
    } else {
      range.start_row = input_value_to_row(item);
    }
    ranges.push_back(range);
  }
  return ranges;
}

// SECTION: sequence arguments

PyObject* sequence_class() {
  // Imported once, on first use, for the error message only.
  static PyObject* sequence = nullptr;
  if (sequence == nullptr) {
    Owned abc = Owned::checked(PyImport_ImportModule("collections.abc"));
    sequence = Owned::checked(PyObject_GetAttrString(abc.get(), "Sequence"))
                   .release();
  }
  return sequence;
}

// Refuses a str and non-sequences, then converts each item by Kind.
template <typename Kind>
std::vector<typename Kind::type> read_sequence(PyObject* obj,
                                               const char* refusal) {
  if (PyUnicode_Check(obj)) raise(PyExc_TypeError, refusal);
  if (!PySequence_Check(obj)) {
    PyObject* sequence = sequence_class();
    std::string name =
        PyType_Check(sequence)
            ? qualified_name(reinterpret_cast<PyTypeObject*>(sequence))
            : std::string("Sequence");
    raise_cast_error(obj, name);
  }
  std::vector<typename Kind::type> values;
  // The length is only a hint, and a user class may claim any length: room
  // beyond a bound is left to grow with the items actually given.
  constexpr Py_ssize_t kMostReserved = Py_ssize_t{1} << 20;
  Py_ssize_t size = PyObject_Size(obj);
  if (size < 0) {
    PyErr_Clear();
  } else {
    values.reserve(static_cast<std::size_t>(std::min(size, kMostReserved)));
  }
  Owned iter = Owned::checked(PyObject_GetIter(obj));
  while (PyObject* next = PyIter_Next(iter.get())) {
    Owned item = Owned::steal(next);
    values.push_back(Kind::convert(item.get()));
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
  return values;
}

}  // namespace

// SECTION: generic values

InputValue read_input_value(PyObject* obj) {
  if (obj == Py_None) return InputValue{InputValue::None{}};
  if (PyBool_Check(obj)) return InputValue{obj == Py_True};
  if (PyLong_Check(obj)) {
    long long value = PyLong_AsLongLong(obj);
    if (value == -1 && PyErr_Occurred()) throw PyErrorSet{};
    return InputValue{static_cast<std::int64_t>(value)};
  }
  if (PyFloat_Check(obj)) return InputValue{PyFloat_AsDouble(obj)};
  if (PyUnicode_Check(obj)) return InputValue{utf8(obj)};
  if (PyList_Check(obj)) {
    // A list that holds itself would recurse without end.
    if (Py_EnterRecursiveCall(" while reading a list") != 0) {
      throw PyErrorSet{};
    }
    InputValue::List items;
    try {
      items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(obj)));
      walk_list(obj, [&](PyObject* item) {
        items.push_back(read_input_value(item));
      });
    } catch (...) {
      Py_LeaveRecursiveCall();
      throw;
    }
    Py_LeaveRecursiveCall();
    return InputValue{std::move(items)};
  }
  Owned text = Owned::checked(PyObject_Str(obj));
  return InputValue{utf8(text.get())};
}

InputValue clone_input_value(const InputValue& value) { return value; }

std::string input_value_text(const InputValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return workbook::value_to_text(workbook::CellValue{v});
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, InputValue::List>) {
          std::string out = "[";
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ", ";
            out += input_value_text(v[i]);
          }
          out += "]";
          return out;
        } else {
          return std::string();
        }
      },
      value.value);
}

std::optional<std::string> input_value_opt_text(const InputValue& value) {
  if (std::holds_alternative<InputValue::None>(value.value)) {
    return std::nullopt;
  }
  return input_value_text(value);
}

std::uint32_t input_value_to_row(const InputValue& value) {
  return to_number(value, 0xFFFFFFFFu);
}

std::uint16_t input_value_to_column(const InputValue& value) {
  return static_cast<std::uint16_t>(to_number(value, 0xFFFFu));
}

// SECTION: sheet-like and cell-like objects

workbook::CellRef read_cell_object(PyObject* obj) {
  // Each key is read and converted before the next is looked up.
  std::uint32_t row = input_value_to_row(read_key(obj, key_row()));
  std::uint16_t column = input_value_to_column(read_key(obj, key_column()));
  std::optional<std::string> value =
      input_value_opt_text(read_key(obj, key_value()));
  std::optional<std::string> formula =
      input_value_opt_text(read_key(obj, key_formula()));
  std::string data_type = input_value_text(read_key(obj, key_data_type()));
  std::optional<std::string> style_id =
      input_value_opt_text(read_key(obj, key_style_id()));
  std::optional<std::string_view> value_view;
  if (value) value_view = *value;
  return workbook::Shared<workbook::Cell>::make(workbook::cell_from_parts(
      row, column, value_view, std::move(formula), data_type,
      std::move(style_id)));
}

workbook::SheetRef read_sheet_object(PyObject* obj) {
  workbook::Sheet sheet;
  sheet.name = input_value_text(read_key(obj, key_name()));
  sheet.sheet_state = input_value_text(read_key(obj, key_sheet_state()));
  sheet.merge_cells = read_merge_ranges(read_key(obj, key_merge_cells()));

  Owned cells = look_up(obj, key_cells());
  if (!PyList_Check(cells.get())) raise_cast_error(cells.get(), "list");
  workbook::CellHashMap map;  // a fresh seed
  map.reserve(static_cast<std::size_t>(PyList_GET_SIZE(cells.get())));
  walk_list(cells.get(), [&](PyObject* item) {
    workbook::CellRef cell = read_cell_object(item);
    workbook::Coordinate key;
    {
      workbook::ReadLock<workbook::Cell> lock(cell);
      key = lock->coordinate;
    }
    map.insert_or_assign(key, std::move(cell));  // the later cell wins
  });
  sheet.cells = workbook::new_cell_map(std::move(map));
  sheet.row_dimensions = workbook::new_row_dimensions();
  sheet.column_dimensions = workbook::new_column_dimensions();
  return workbook::Shared<workbook::Sheet>::make(std::move(sheet));
}

std::vector<workbook::Sheet> collect_sheet_copies(PyObject* list) {
  std::vector<workbook::Sheet> copies;
  copies.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
  walk_list(list, [&](PyObject* item) {
    workbook::SheetRef fresh = read_sheet_object(item);
    workbook::ReadLock<workbook::Sheet> lock(fresh);
    copies.push_back(workbook::clone_sheet(*lock));
  });
  return copies;
}

// SECTION: list arguments

std::vector<workbook::CellRef> read_cell_list(PyObject* list) {
  PyTypeObject* readable_cell = require_class<PyReadableCell>();
  std::vector<workbook::CellRef> cells;
  cells.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
  walk_list(list, [&](PyObject* item) {
    if (Py_TYPE(item) == readable_cell ||
        PyType_IsSubtype(Py_TYPE(item), readable_cell)) {
      PyReadableCell* view = reinterpret_cast<PyReadableCell*>(item);
      SharedBorrow borrow(view->borrow);
      cells.push_back(view->ref());
    } else {
      cells.push_back(read_cell_object(item));
    }
  });
  return cells;
}

RowList::type RowList::convert(PyObject* obj) {
  return read_sequence<Row>(obj, "a str cannot be taken as a list of rows");
}

ColumnList::type ColumnList::convert(PyObject* obj) {
  return read_sequence<Column>(obj,
                               "a str cannot be taken as a list of columns");
}

NameList::type NameList::convert(PyObject* obj) {
  return read_sequence<Text>(obj, "a str cannot be taken as a list of texts");
}

std::vector<std::uint32_t> extract_rows(PyObject* obj) {
  return convert_arg<RowList>("rows", obj);
}

std::vector<std::uint16_t> extract_cols(PyObject* obj) {
  return convert_arg<ColumnList>("cols", obj);
}

std::vector<std::string> extract_name_list(PyObject* obj) {
  return convert_arg<NameList>("name_list", obj);
}

}  // namespace binding
