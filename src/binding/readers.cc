#include "readers.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#if PY_VERSION_HEX >= 0x030E0000
#include <unordered_set>
#endif

#include "args.h"
#include "classes.h"
#include "workbook/structs/sheet_edit.h"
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

namespace {

// A stack whose first N entries live inside it: a walk of a shallow nesting,
// the common case, allocates nothing for its stack.
template <typename T, std::size_t N>
class SmallStack {
 public:
  SmallStack() = default;
  SmallStack(const SmallStack&) = delete;
  SmallStack& operator=(const SmallStack&) = delete;
  ~SmallStack() {
    while (size_ > 0) pop();
  }

  bool empty() const { return size_ == 0; }
  T& back() {
    return size_ <= N ? *slot(size_ - 1) : overflow_.back();
  }
  void push(T&& value) {
    if (size_ < N) {
      new (slot(size_)) T(std::move(value));
    } else {
      overflow_.push_back(std::move(value));
    }
    ++size_;
  }
  void pop() {
    --size_;
    if (size_ < N) {
      slot(size_)->~T();
    } else {
      overflow_.pop_back();
    }
  }

 private:
  T* slot(std::size_t i) {
    return std::launder(reinterpret_cast<T*>(inline_ + i * sizeof(T)));
  }

  std::size_t size_ = 0;
  alignas(T) unsigned char inline_[N * sizeof(T)];
  std::vector<T> overflow_;
};

// Whether list holds a list that is not empty.
bool holds_nested(const InputValue::List& list) {
  for (const InputValue& item : list) {
    const auto* inner = std::get_if<InputValue::List>(&item.value);
    if (inner != nullptr && !inner->empty()) return true;
  }
  return false;
}

}  // namespace

InputValue::List::~List() {
  // Items that are lists holding lists are moved out into a work list before
  // this one frees its items, so freeing never nests more than two levels
  // below this destructor. Lists of depth two, the common case, cost no work
  // list.
  std::vector<List> pending;
  auto move_out_nested = [&pending](List& list) {
    for (InputValue& item : list) {
      auto* inner = std::get_if<List>(&item.value);
      if (inner == nullptr || !holds_nested(*inner)) continue;
      // Out of memory: free the rest the nested way.
      try {
        pending.push_back(std::move(*inner));
      } catch (const std::bad_alloc&) {
        return;
      }
    }
  };
  move_out_nested(*this);
  while (!pending.empty()) {
    List next = std::move(pending.back());
    pending.pop_back();
    move_out_nested(next);
  }
}

namespace {

// Every variant but List.
InputValue read_scalar(PyObject* obj) {
  if (obj == Py_None) return InputValue{InputValue::None{}};
  if (PyBool_Check(obj)) return InputValue{obj == Py_True};
  if (PyLong_Check(obj)) {
    long long value = PyLong_AsLongLong(obj);
    if (value == -1 && PyErr_Occurred()) throw PyErrorSet{};
    return InputValue{static_cast<std::int64_t>(value)};
  }
  if (PyFloat_Check(obj)) return InputValue{PyFloat_AsDouble(obj)};
  if (PyUnicode_Check(obj)) return InputValue{utf8(obj)};
  Owned text = Owned::checked(PyObject_Str(obj));
  return InputValue{utf8(text.get())};
}

// The lists being read, outermost first, each with its walk position and
// the items read so far. Each level counts as one recursive call against
// the interpreter's limit, taken back when the level is done or dropped.
class ListStack {
 public:
  ListStack() = default;
  ListStack(const ListStack&) = delete;
  ListStack& operator=(const ListStack&) = delete;
  ~ListStack() {
    while (!levels_.empty()) pop();
  }

  struct Level {
    Owned list;
    Py_ssize_t first_length = 0;
    Py_ssize_t next = 0;
    InputValue::List items;
  };

  // Starts reading list.
  void push(PyObject* list) {
    if (Py_EnterRecursiveCall(" while reading a list") != 0) {
      throw PyErrorSet{};
    }
#if PY_VERSION_HEX >= 0x030E0000
    // From 3.14 the interpreter's check measures the C stack, which this walk
    // does not use: a list that holds itself is caught here instead.
    bool fresh = false;
    try {
      fresh = on_path_.insert(list).second;
    } catch (...) {
      Py_LeaveRecursiveCall();
      throw;
    }
    if (!fresh) {
      Py_LeaveRecursiveCall();
      PyErr_SetString(PyExc_RecursionError,
                      "maximum recursion depth exceeded while reading a list");
      throw PyErrorSet{};
    }
#endif
    try {
      Level level;
      level.list = Owned::borrow(list);
      level.first_length = PyList_GET_SIZE(list);
      level.items.reserve(static_cast<std::size_t>(level.first_length));
      levels_.push(std::move(level));
    } catch (...) {
      leave(list);
      throw;
    }
  }

  // Ends the innermost list; returns its items.
  InputValue::List pop() {
    Level& top = levels_.back();
    InputValue::List items = std::move(top.items);
    leave(top.list.get());
    levels_.pop();
    return items;
  }

  bool empty() const { return levels_.empty(); }
  Level& top() { return levels_.back(); }

 private:
  void leave([[maybe_unused]] PyObject* list) {
#if PY_VERSION_HEX >= 0x030E0000
    on_path_.erase(list);
#endif
    Py_LeaveRecursiveCall();
  }

  SmallStack<Level, 8> levels_;
#if PY_VERSION_HEX >= 0x030E0000
  std::unordered_set<PyObject*> on_path_;
#endif
};

}  // namespace

InputValue read_input_value(PyObject* obj) {
  if (!PyList_Check(obj)) return read_scalar(obj);
  // The list walk of every level, with the levels on a stack of their own.
  ListStack stack;
  stack.push(obj);
  for (;;) {
    ListStack::Level& top = stack.top();
    PyObject* list = top.list.get();
    if (top.next < top.first_length && top.next < PyList_GET_SIZE(list)) {
      Owned item = Owned::borrow(PyList_GET_ITEM(list, top.next));
      ++top.next;
      if (PyList_Check(item.get())) {
        stack.push(item.get());
      } else {
        top.items.push_back(read_scalar(item.get()));
      }
      continue;
    }
    InputValue done{stack.pop()};
    if (stack.empty()) return done;
    stack.top().items.push_back(std::move(done));
  }
}

namespace {

// The text of every variant but List.
std::string scalar_text(const InputValue& value) {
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
        } else {
          return std::string();  // None (a List never comes here)
        }
      },
      value.value);
}

}  // namespace

std::string input_value_text(const InputValue& value) {
  const auto* list = std::get_if<InputValue::List>(&value.value);
  if (list == nullptr) return scalar_text(value);
  // Nested lists are written level by level from a stack of their own.
  struct Level {
    const InputValue::List* items = nullptr;
    std::size_t next = 0;
  };
  std::string out = "[";
  SmallStack<Level, 8> stack;
  stack.push({list, 0});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.items->size()) {
      out += "]";
      stack.pop();
      continue;
    }
    if (top.next > 0) out += ", ";
    const InputValue& item = (*top.items)[top.next++];
    if (const auto* inner = std::get_if<InputValue::List>(&item.value)) {
      out += "[";
      stack.push({inner, 0});
    } else {
      out += scalar_text(item);
    }
  }
  return out;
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
  workbook::CellMapBuilder map(
      static_cast<std::size_t>(PyList_GET_SIZE(cells.get())));
  walk_list(cells.get(),
            [&](PyObject* item) { map.add(read_cell_object(item)); });
  sheet.cells = std::move(map).finish();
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

}  // namespace binding
