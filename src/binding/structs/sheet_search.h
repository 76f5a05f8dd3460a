// The members Sheet and ReadableSheet share: the getters, the lookups and the
// searches. Each is a template on the object type; SheetClass<Object> holds
// what differs between the two classes:
//
//   kPrefix    the class name that starts the full name in parser messages
//   kReleases  whether a search runs with the interpreter lock released
//   new_cell   the class the found cells become (Cell or ReadableCell)
//
// A class's member table points at the shared bodies:
//
//   method<sheet_search::find_cells_by_regex<PySheet>>(
//       "find_cells_by_regex", "find_cells_by_regex($self, regex)\n--\n\n"),
//
// Every search parses, checks and borrows self, converts its arguments in
// parameter order, then holds the sheet's read lock for the whole native
// search (which may run on the worker pool) and until each found cell has a
// handle of its own. The Python objects are made after the sheet's lock is
// released (and, for a releasing class, after the interpreter lock is back).
// The getters and get_value_cell keep the interpreter lock in both classes.
#ifndef QUORVEL_BINDING_STRUCTS_SHEET_SEARCH_H_
#define QUORVEL_BINDING_STRUCTS_SHEET_SEARCH_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/classes.h"
#include "binding/literal.h"
#include "binding/readable_support.h"
#include "workbook/boundary.h"
#include "workbook/query.h"
#include "workbook/search.h"

namespace binding::sheet_search {

using workbook::Sheet;

// SECTION: what differs between the classes

template <typename Object>
struct SheetClass;

template <>
struct SheetClass<PySheet> {
  static constexpr auto kPrefix = Literal("Sheet.");
  static constexpr bool kReleases = false;
  static PySheet* check(PyObject* obj) { return check_sheet(obj); }
  static PyObject* new_cell(workbook::CellRef cell) {
    return new_py_cell(std::move(cell));
  }
};

template <>
struct SheetClass<PyReadableSheet> {
  static constexpr auto kPrefix = Literal("ReadableSheet.");
  static constexpr bool kReleases = true;
  static PyReadableSheet* check(PyObject* obj) {
    return check_readable_sheet(obj);
  }
  static PyObject* new_cell(workbook::CellRef cell) {
    return new_py_readable_cell(std::move(cell));
  }
};

// "Sheet.find_cell_by_str()" for full_name<PySheet, "find_cell_by_str()">.
template <typename Object, Literal Member>
inline constexpr auto kFullName = join(SheetClass<Object>::kPrefix, Member);

template <typename Object, Literal Member>
constexpr const char* full_name() {
  return kFullName<Object, Member>.text;
}

// SECTION: results

// None for an empty handle, else a new cell object of the class on it.
template <typename Object>
PyObject* to_objects(workbook::CellRef cell) {
  if (!cell) return make_none();
  return SheetClass<Object>::new_cell(std::move(cell));
}

// A new list of new cell objects, in order.
template <typename Object>
PyObject* to_objects(std::vector<workbook::CellRef> cells) {
  return make_list_of(cells, [](workbook::CellRef cell) {
    return SheetClass<Object>::new_cell(std::move(cell));
  });
}

// A new list of str, in order.
template <typename Object>
PyObject* to_objects(std::vector<std::string> texts) {
  return to_python(std::move(texts));
}

// None or a str.
template <typename Object>
PyObject* to_objects(std::optional<std::string> text) {
  return to_python(std::move(text));
}

// Raises the error value as RuntimeError, or converts the value.
template <typename Object, typename T>
PyObject* to_objects(workbook::Result<T>&& result) {
  return to_objects<Object>(unwrap(std::move(result)));
}

// SECTION: the two ways of working

// Copies what read() gives out under the sheet's read lock.
template <typename Object, typename F>
auto read_sheet(PyObject* self, F&& read) {
  Object* object = SheetClass<Object>::check(self);
  SharedBorrow borrow(object->borrow);
  workbook::ReadLock<Sheet> lock(object->native());
  return read(*lock);
}

// Runs search(sheet) under the sheet's read lock (with the interpreter lock
// released when the class says so), takes handles to what it found before
// the sheet's lock goes, and makes the Python result afterwards.
template <typename Object, typename Search>
PyObject* search_sheet(workbook::Shared<workbook::Sheet>& shared,
                       Search&& search) {
  auto locked = [&] {
    workbook::ReadLock<Sheet> lock(shared);
    return take(search(*lock));
  };
  if constexpr (SheetClass<Object>::kReleases) {
    return to_objects<Object>(released(locked));
  } else {
    return to_objects<Object>(locked());
  }
}

// The member's call: parse, check self, borrow, convert (by convert(args)),
// then the search. convert() builds its tuple with braces, which are
// evaluated left to right: arguments convert in parameter order.
template <typename Object, Literal Member, typename Convert, typename Search>
PyObject* search_member(PyObject* self, std::span<const Param> params,
                        const FastArgs& in, Convert&& convert,
                        Search&& search) {
  Args args = parse_fast(full_name<Object, Member>(), params, in);
  Object* object = SheetClass<Object>::check(self);
  SharedBorrow borrow(object->borrow);
  auto converted = convert(args);
  return search_sheet<Object>(object->native(), [&](const Sheet& s) {
    return std::apply([&](auto&... values) { return search(s, values...); },
                      converted);
  });
}

inline auto one_text(Args& a) { return std::tuple{a.get<Text>(0)}; }
inline auto two_texts(Args& a) {
  return std::tuple{a.get<Text>(0), a.get<Text>(1)};
}

// SECTION: getters

template <typename Object>
PyObject* get_name(PyObject* self) {
  return make_str(
      read_sheet<Object>(self, [](const Sheet& s) { return s.name; }));
}

template <typename Object>
PyObject* get_sheet_state(PyObject* self) {
  return make_str(read_sheet<Object>(
      self, [](const Sheet& s) { return s.sheet_state; }));
}

// The largest row (column) among the cell keys, compared unsigned; 0 for a
// sheet without cells.
template <typename Object, typename Get>
PyObject* max_key(PyObject* self, Get&& get) {
  return make_uint(read_sheet<Object>(self, [&](const Sheet& s) {
    unsigned long long top = 0;
    for (const auto& entry : s.cells.map) {
      top = std::max<unsigned long long>(top, get(entry.first));
    }
    return top;
  }));
}

template <typename Object>
PyObject* get_max_row(PyObject* self) {
  return max_key<Object>(self, [](workbook::Coordinate c) { return c.row; });
}

template <typename Object>
PyObject* get_max_column(PyObject* self) {
  return max_key<Object>(self, [](workbook::Coordinate c) { return c.column; });
}

template <typename Object>
PyObject* get_cells(PyObject* self) {
  Object* object = SheetClass<Object>::check(self);
  SharedBorrow borrow(object->borrow);
  std::vector<workbook::CellRef> cells;
  {
    workbook::ReadLock<Sheet> lock(object->native());
    cells = take(workbook::sheet_cells(lock->cells));
  }
  return to_objects<Object>(std::move(cells));
}

template <typename Object>
PyObject* get_merge_cells(PyObject* self) {
  std::vector<workbook::MergeRange> ranges = read_sheet<Object>(
      self, [](const Sheet& s) { return s.merge_cells; });
  return make_list_of(ranges, [](const workbook::MergeRange& r) {
    Owned tuple = make_tuple(4);
    tuple_set(tuple.get(), 0, make_uint(r.start_row));
    tuple_set(tuple.get(), 1, make_uint(r.end_row));
    tuple_set(tuple.get(), 2, make_uint(r.start_col));
    tuple_set(tuple.get(), 3, make_uint(r.end_col));
    return tuple.release();
  });
}

// SECTION: lookups

inline constexpr Param kRowCol[] = {{"row"}, {"col"}};

template <typename Object>
PyObject* get_value_cell(PyObject* self, const FastArgs& in) {
  Args args = parse_fast(full_name<Object, "get_value_cell()">(), kRowCol, in);
  Object* object = SheetClass<Object>::check(self);
  SharedBorrow borrow(object->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  std::string text;
  {
    workbook::ReadLock<Sheet> lock(object->native());
    text = workbook::sheet_get_value_cell(lock->cells, row, col);
  }
  return make_str(text);
}

template <typename Object>
PyObject* find_value_by_coords(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_value_by_coords()">(
      self, kRowCol, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<Column>(1)}; },
      [](const Sheet& s, std::uint32_t row, std::uint16_t col) {
        return workbook::sheet_find_value_by_coords(s.cells, row, col);
      });
}

inline constexpr Param kRange[] = {{"start_row", kOptional},
                                   {"end_row", kOptional},
                                   {"start_col", kOptional},
                                   {"end_col", kOptional}};

template <typename Object>
PyObject* get_cells_by_range(PyObject* self, const FastArgs& in) {
  return search_member<Object, "get_cells_by_range()">(
      self, kRange, in,
      [](Args& a) {
        return std::tuple{a.get_optional<Row>(0), a.get_optional<Row>(1),
                          a.get_optional<Column>(2), a.get_optional<Column>(3)};
      },
      [](const Sheet& s, auto start_row, auto end_row, auto start_col,
         auto end_col) {
        std::vector<const workbook::CellRef*> cells;
        for (const workbook::SortedEntry& entry :
             workbook::sheet_get_cells_by_range(s.cells, start_row, end_row,
                                                start_col, end_col)) {
          cells.push_back(entry.cell);
        }
        return cells;
      });
}

// SECTION: text and pattern searches

inline constexpr Param kValue[] = {{"value"}};
inline constexpr Param kRegex[] = {{"regex"}};
inline constexpr Param kLetter[] = {{"letter"}};

template <typename Object>
PyObject* find_cell_by_str(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cell_by_str()">(
      self, kValue, in, one_text, [](const Sheet& s, const std::string& v) {
        return workbook::sheet_find_cell_by_str(s, v);
      });
}

template <typename Object>
PyObject* find_cells_by_str(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cells_by_str()">(
      self, kValue, in, one_text, [](const Sheet& s, const std::string& v) {
        return workbook::sheet_find_cells_by_str(s, v);
      });
}

template <typename Object>
PyObject* find_cell_by_regex(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cell_by_regex()">(
      self, kRegex, in, one_text, [](const Sheet& s, const std::string& r) {
        return workbook::sheet_find_cell_by_regex(s, r);
      });
}

template <typename Object>
PyObject* find_cells_by_regex(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cells_by_regex()">(
      self, kRegex, in, one_text, [](const Sheet& s, const std::string& r) {
        return workbook::sheet_find_cells_by_regex(s, r);
      });
}

template <typename Object>
PyObject* find_cell_by_letter(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cell_by_letter()">(
      self, kLetter, in, one_text, [](const Sheet& s, const std::string& l) {
        return workbook::sheet_find_cell_by_letter(s, l);
      });
}

inline constexpr Param kRegexColStop[] = {{"regex"}, {"col_stop"}};

template <typename Object>
PyObject* find_cells_for_rows_by_regex(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cells_for_rows_by_regex()">(
      self, kRegexColStop, in,
      [](Args& a) { return std::tuple{a.get<Text>(0), a.get<Column>(1)}; },
      [](const Sheet& s, const std::string& regex, std::uint16_t col_stop) {
        return workbook::sheet_find_cells_for_rows_by_regex(s, regex, col_stop);
      });
}

inline constexpr Param kRegexRowStop[] = {{"regex"}, {"row_stop"}};

template <typename Object>
PyObject* find_cells_for_cols_by_regex(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cells_for_cols_by_regex()">(
      self, kRegexRowStop, in,
      [](Args& a) { return std::tuple{a.get<Text>(0), a.get<Row>(1)}; },
      [](const Sheet& s, const std::string& regex, std::uint32_t row_stop) {
        return workbook::sheet_find_cells_for_cols_by_regex(s, regex, row_stop);
      });
}

inline constexpr Param kBeforeAfter[] = {{"before_regex"}, {"after_regex"}};

template <typename Object>
PyObject* find_cells_multi_regex(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cells_multi_regex()">(
      self, kBeforeAfter, in, two_texts,
      [](const Sheet& s, const std::string& before,
         const std::string& after) {
        return workbook::sheet_find_cells_multi_regex(s, before, after);
      });
}

template <typename Object>
PyObject* find_cells_between_regex(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cells_between_regex()">(
      self, kBeforeAfter, in, two_texts,
      [](const Sheet& s, const std::string& before,
         const std::string& after) {
        return workbook::sheet_find_cells_between_regex(s, before, after);
      });
}

// SECTION: range searches over the map-order list

inline constexpr Param kRowRange[] = {{"start_row"}, {"end_row"}};

template <typename Object>
PyObject* find_cells_range_rows(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cells_range_rows()">(
      self, kRowRange, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<Row>(1)}; },
      [](const Sheet& s, std::uint32_t start, std::uint32_t end) {
        std::vector<const workbook::CellRef*> list =
            workbook::map_order_cells(s.cells);
        return workbook::find_cells_range_rows(start, end, list);
      });
}

inline constexpr Param kColRange[] = {{"start_col"}, {"end_col"}};

template <typename Object>
PyObject* find_cells_range_cols(PyObject* self, const FastArgs& in) {
  return search_member<Object, "find_cells_range_cols()">(
      self, kColRange, in,
      [](Args& a) { return std::tuple{a.get<Column>(0), a.get<Column>(1)}; },
      [](const Sheet& s, std::uint16_t start, std::uint16_t end) {
        std::vector<const workbook::CellRef*> list =
            workbook::map_order_cells(s.cells);
        return workbook::find_cells_range_cols(start, end, list);
      });
}

}  // namespace binding::sheet_search

#endif  // QUORVEL_BINDING_STRUCTS_SHEET_SEARCH_H_
