// The members Sheet and ReadableSheet share: the getters, the lookups and the
// searches. Each is a template on the object type; SheetClass<Object> holds
// what differs between the two classes:
//
//   kReleases   whether a search runs with the interpreter lock released
//   CellObject  the class the found cells become (Cell or ReadableCell)
//
// A class's member table points at the shared declarations and bodies:
//
//   method<PySheet, sheet_search::kFindCellsByRegex,
//          sheet_search::find_cells_by_regex<PySheet>>(),
//
// Every search borrows self, converts its arguments in parameter order, then
// search() holds the sheet's read lock for the whole native search (which
// may run on the worker pool) and until each found cell has a handle of its
// own. The Python objects are made after the sheet's lock is released (and,
// for a releasing class, after the interpreter lock is back). The getters
// and get_value_cell keep the interpreter lock in both classes.
#ifndef QUORVEL_BINDING_STRUCTS_SHEET_SEARCH_H_
#define QUORVEL_BINDING_STRUCTS_SHEET_SEARCH_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/classes.h"
#include "binding/readable_support.h"
#include "binding/results.h"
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
  static constexpr bool kReleases = false;
  using CellObject = PyCell;
};

template <>
struct SheetClass<PyReadableSheet> {
  static constexpr bool kReleases = true;
  using CellObject = PyReadableCell;
};

template <typename Object>
using CellOf = typename SheetClass<Object>::CellObject;

// SECTION: the search step

// Runs find(sheet) under the sheet's read lock (with the interpreter lock
// released when the class says so), takes handles to what it found before
// the sheet's lock goes, and makes the Python result afterwards. The caller
// holds a borrow of self.
template <typename Object, typename Find>
PyObject* search(Object* self, Find&& find) {
  auto locked = [&] {
    workbook::ReadLock<Sheet> lock(self->native());
    return take(find(*lock));
  };
  if constexpr (SheetClass<Object>::kReleases) {
    return to_python<CellOf<Object>>(released(locked));
  } else {
    return to_python<CellOf<Object>>(locked());
  }
}

// SECTION: getters

template <typename Object>
PyObject* get_name(Object* self) {
  return make_str(read_locked(self, [](const Sheet& s) { return s.name; }));
}

template <typename Object>
PyObject* get_sheet_state(Object* self) {
  return make_str(
      read_locked(self, [](const Sheet& s) { return s.sheet_state; }));
}

// The largest row (column) among the cell keys, compared unsigned; 0 for a
// sheet without cells.
template <typename Object, typename Get>
PyObject* max_key(Object* self, Get&& get) {
  return make_uint(read_locked(self, [&](const Sheet& s) {
    unsigned long long top = 0;
    for (const auto& entry : s.cells.map) {
      top = std::max<unsigned long long>(top, get(entry.first));
    }
    return top;
  }));
}

template <typename Object>
PyObject* get_max_row(Object* self) {
  return max_key(self, [](workbook::Coordinate c) { return c.row; });
}

template <typename Object>
PyObject* get_max_column(Object* self) {
  return max_key(self, [](workbook::Coordinate c) { return c.column; });
}

template <typename Object>
PyObject* get_cells(Object* self) {
  SharedBorrow borrow(self->borrow);
  return to_python<CellOf<Object>>(read_native(self, [](const Sheet& s) {
    return take(workbook::sheet_cells(s.cells));
  }));
}

template <typename Object>
PyObject* get_merge_cells(Object* self) {
  std::vector<workbook::MergeRange> ranges =
      read_locked(self, [](const Sheet& s) { return s.merge_cells; });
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

inline constexpr Decl kGetValueCell{"get_value_cell", {{"row"}, {"col"}}};
template <typename Object>
PyObject* get_value_cell(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  return make_str(read_native(self, [&](const Sheet& s) {
    return workbook::sheet_get_value_cell(s.cells, row, col);
  }));
}

inline constexpr Decl kFindValueByCoords{"find_value_by_coords",
                                         {{"row"}, {"col"}}};
template <typename Object>
PyObject* find_value_by_coords(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_value_by_coords(s.cells, row, col);
  });
}

inline constexpr Decl kGetCellsByRange{"get_cells_by_range",
                                       {{"start_row", kOptional},
                                        {"end_row", kOptional},
                                        {"start_col", kOptional},
                                        {"end_col", kOptional}}};
template <typename Object>
PyObject* get_cells_by_range(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::optional<std::uint32_t> start_row = args.get_optional<Row>(0);
  std::optional<std::uint32_t> end_row = args.get_optional<Row>(1);
  std::optional<std::uint16_t> start_col = args.get_optional<Column>(2);
  std::optional<std::uint16_t> end_col = args.get_optional<Column>(3);
  return search(self, [&](const Sheet& s) {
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

inline constexpr Decl kFindCellByStr{"find_cell_by_str", {{"value"}}};
template <typename Object>
PyObject* find_cell_by_str(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string value = args.get<Text>(0);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cell_by_str(s, value);
  });
}

inline constexpr Decl kFindCellsByStr{"find_cells_by_str", {{"value"}}};
template <typename Object>
PyObject* find_cells_by_str(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string value = args.get<Text>(0);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cells_by_str(s, value);
  });
}

inline constexpr Decl kFindCellByRegex{"find_cell_by_regex", {{"regex"}}};
template <typename Object>
PyObject* find_cell_by_regex(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string regex = args.get<Text>(0);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cell_by_regex(s, regex);
  });
}

inline constexpr Decl kFindCellsByRegex{"find_cells_by_regex", {{"regex"}}};
template <typename Object>
PyObject* find_cells_by_regex(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string regex = args.get<Text>(0);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cells_by_regex(s, regex);
  });
}

inline constexpr Decl kFindCellByLetter{"find_cell_by_letter", {{"letter"}}};
template <typename Object>
PyObject* find_cell_by_letter(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string letter = args.get<Text>(0);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cell_by_letter(s, letter);
  });
}

inline constexpr Decl kFindCellsForRowsByRegex{"find_cells_for_rows_by_regex",
                                               {{"regex"}, {"col_stop"}}};
template <typename Object>
PyObject* find_cells_for_rows_by_regex(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string regex = args.get<Text>(0);
  std::uint16_t col_stop = args.get<Column>(1);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cells_for_rows_by_regex(s, regex, col_stop);
  });
}

inline constexpr Decl kFindCellsForColsByRegex{"find_cells_for_cols_by_regex",
                                               {{"regex"}, {"row_stop"}}};
template <typename Object>
PyObject* find_cells_for_cols_by_regex(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string regex = args.get<Text>(0);
  std::uint32_t row_stop = args.get<Row>(1);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cells_for_cols_by_regex(s, regex, row_stop);
  });
}

inline constexpr Decl kFindCellsMultiRegex{"find_cells_multi_regex",
                                           {{"before_regex"}, {"after_regex"}}};
template <typename Object>
PyObject* find_cells_multi_regex(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string before = args.get<Text>(0);
  std::string after = args.get<Text>(1);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cells_multi_regex(s, before, after);
  });
}

inline constexpr Decl kFindCellsBetweenRegex{
    "find_cells_between_regex", {{"before_regex"}, {"after_regex"}}};
template <typename Object>
PyObject* find_cells_between_regex(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::string before = args.get<Text>(0);
  std::string after = args.get<Text>(1);
  return search(self, [&](const Sheet& s) {
    return workbook::sheet_find_cells_between_regex(s, before, after);
  });
}

// SECTION: range searches over the map-order list

inline constexpr Decl kFindCellsRangeRows{"find_cells_range_rows",
                                          {{"start_row"}, {"end_row"}}};
template <typename Object>
PyObject* find_cells_range_rows(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint32_t start = args.get<Row>(0);
  std::uint32_t end = args.get<Row>(1);
  return search(self, [&](const Sheet& s) {
    std::vector<const workbook::CellRef*> list =
        workbook::map_order_cells(s.cells);
    return workbook::find_cells_range_rows(start, end, list);
  });
}

inline constexpr Decl kFindCellsRangeCols{"find_cells_range_cols",
                                          {{"start_col"}, {"end_col"}}};
template <typename Object>
PyObject* find_cells_range_cols(Object* self, const Args& args) {
  SharedBorrow borrow(self->borrow);
  std::uint16_t start = args.get<Column>(0);
  std::uint16_t end = args.get<Column>(1);
  return search(self, [&](const Sheet& s) {
    std::vector<const workbook::CellRef*> list =
        workbook::map_order_cells(s.cells);
    return workbook::find_cells_range_cols(start, end, list);
  });
}

}  // namespace binding::sheet_search

#endif  // QUORVEL_BINDING_STRUCTS_SHEET_SEARCH_H_
