// The members Sheet and ReadableSheet share: the getters, the lookups and the
// searches. Each search is one library call (workbook/search/search.h,
// query.h, search/boundary.h) that takes the sheet and returns what the
// member gives back, with handles of its own. SheetClass<Object> holds what
// differs between the two classes:
//
//   kReleases   whether a search runs with the interpreter lock released
//   CellObject  the class the found cells become (Cell, which keeps the
//               sheet's cell group, or ReadableCell)
//
// A class's member table lists the shared entries, declared once here, in
// its own order:
//
//   PyMethodDef kMethods[] = {
//       sheet_members::entry<PySheet, sheet_members::kFindCellsByRegex>(),
//       ...};
//
// Every search borrows self and converts its arguments in parameter order
// (its declaration says how), then its body (kSearch) holds the sheet's read
// lock for the whole native search (which may run on the worker pool). The Python
// objects are made after the sheet's lock is released (and, for a releasing
// class, after the interpreter lock is back). The getters and
// get_value_cell keep the interpreter lock in both classes.
#ifndef QUORVEL_BINDING_STRUCTS_SHEET_MEMBERS_H_
#define QUORVEL_BINDING_STRUCTS_SHEET_MEMBERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "allow_threads.h"
#include "classes.h"
#include "results.h"
#include "workbook/query.h"
#include "workbook/search/boundary.h"
#include "workbook/search/search.h"

namespace binding::sheet_members {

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

// SECTION: the two kinds of body

// Whether a library result holds cells, which become Cell objects that keep
// the sheet's cell group: only then is the group taken (a handle's count
// changes on every copy, and lookups of texts are frequent).
template <typename R>
struct HoldsCells : std::false_type {};
template <>
struct HoldsCells<workbook::CellRef> : std::true_type {};
template <>
struct HoldsCells<const workbook::CellRef*> : std::true_type {};
template <typename T>
struct HoldsCells<std::vector<T>> : HoldsCells<T> {};
template <typename T>
struct HoldsCells<workbook::Result<T>> : HoldsCells<T> {};

template <typename Object, typename R>
constexpr bool kKeepsGroup =
    KeepsGroup<CellOf<Object>> && HoldsCells<std::remove_cvref_t<R>>::value;

// A search: Find(sheet, arguments...) under the sheet's read lock (with the
// interpreter lock released when the class says so); the Python result is
// made afterwards.
template <auto Find>
inline constexpr auto kSearch = [](auto* self, auto... args) {
  using Object = std::remove_pointer_t<decltype(self)>;
  workbook::CellGroupRef group;
  auto locked = [&] {
    workbook::ReadLock<Sheet> lock(self->native());
    if constexpr (kKeepsGroup<Object, decltype(Find(*lock, args...))>) {
      group = lock->group;
    }
    return Find(*lock, args...);
  };
  if constexpr (SheetClass<Object>::kReleases) {
    return to_python<CellOf<Object>>(released(locked), group);
  } else {
    return to_python<CellOf<Object>>(locked(), group);
  }
};

// A lookup or getter: Get(sheet, arguments...) under the sheet's read lock,
// the interpreter lock kept.
template <auto Get>
inline constexpr auto kLookup = [](auto* self, auto... args) {
  using Object = std::remove_pointer_t<decltype(self)>;
  workbook::CellGroupRef group;
  auto found = read_native(self, [&](const Sheet& s) {
    if constexpr (kKeepsGroup<Object, decltype(Get(s, args...))>) {
      group = s.group;
    }
    return Get(s, args...);
  });
  return to_python<CellOf<Object>>(std::move(found), group);
};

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

template <typename Object>
PyObject* get_max_row(Object* self) {
  return make_uint(read_locked(self, workbook::sheet_max_row));
}

template <typename Object>
PyObject* get_max_column(Object* self) {
  return make_uint(read_locked(self, workbook::sheet_max_column));
}

template <typename Object>
PyObject* get_cells(Object* self) {
  SharedBorrow borrow(self->borrow);
  return kLookup<&workbook::sheet_cells>(self);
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

// SECTION: the shared members
//
// Each declaration (member.h) also names its body: kSearch or kLookup over
// one library call. A class's table takes the entry with entry<Obj, M>().

template <auto Body, typename... Kinds>
struct SheetMember : Member<Borrow::kShared, Kinds...> {
  static constexpr auto kBody = Body;
  using Member<Borrow::kShared, Kinds...>::Member;
};

// The method table entry of the shared member M for the class of Obj.
template <typename Obj, const auto& M>
PyMethodDef entry() {
  return method<Obj, M, std::remove_cvref_t<decltype(M)>::kBody>();
}

namespace wb = workbook;

inline constexpr SheetMember<kLookup<&wb::sheet_get_value_cell>,
                             Row, Column>
    kGetValueCell{"get_value_cell", {"row", "col"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_value_by_coords>,
                             Row, Column>
    kFindValueByCoords{"find_value_by_coords", {"row", "col"}};
inline constexpr SheetMember<kSearch<&wb::sheet_get_cells_by_range>,
                             Optional<Row>, Optional<Row>, Optional<Column>,
                             Optional<Column>>
    kGetCellsByRange{"get_cells_by_range",
                     {"start_row", "end_row", "start_col", "end_col"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cell_by_str>, Text>
    kFindCellByStr{"find_cell_by_str", {"value"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cells_by_str_pieces>, Text>
    kFindCellsByStr{"find_cells_by_str", {"value"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cell_by_regex>, Text>
    kFindCellByRegex{"find_cell_by_regex", {"regex"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cells_by_regex_pieces>, Text>
    kFindCellsByRegex{"find_cells_by_regex", {"regex"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cell_by_letter>, Text>
    kFindCellByLetter{"find_cell_by_letter", {"letter"}};
inline constexpr SheetMember<
    kSearch<&wb::sheet_find_cells_for_rows_by_regex>, Text, Column>
    kFindCellsForRowsByRegex{"find_cells_for_rows_by_regex",
                             {"regex", "col_stop"}};
inline constexpr SheetMember<
    kSearch<&wb::sheet_find_cells_for_cols_by_regex>, Text, Row>
    kFindCellsForColsByRegex{"find_cells_for_cols_by_regex",
                             {"regex", "row_stop"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cells_multi_regex>, Text,
                             Text>
    kFindCellsMultiRegex{"find_cells_multi_regex",
                         {"before_regex", "after_regex"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cells_between_regex>,
                             Text, Text>
    kFindCellsBetweenRegex{"find_cells_between_regex",
                           {"before_regex", "after_regex"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cells_range_rows>, Row,
                             Row>
    kFindCellsRangeRows{"find_cells_range_rows", {"start_row", "end_row"}};
inline constexpr SheetMember<kSearch<&wb::sheet_find_cells_range_cols>, Column,
                             Column>
    kFindCellsRangeCols{"find_cells_range_cols", {"start_col", "end_col"}};

}  // namespace binding::sheet_members

#endif  // QUORVEL_BINDING_STRUCTS_SHEET_MEMBERS_H_
