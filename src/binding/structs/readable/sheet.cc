// ReadableSheet: a read-only view of one of a finder's private sheets.
//
// The searches and get_cells_by_range read all their arguments, then release
// the interpreter lock before they take the sheet's read lock, and take it
// back after the sheet's lock is gone, so other Python threads run during a
// long search. The getters, get_value_cell and __repr__ keep it.
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "binding/classes.h"
#include "binding/readable_support.h"
#include "binding/readers.h"
#include "workbook/boundary.h"
#include "workbook/query.h"
#include "workbook/search.h"

namespace binding {

namespace {

using workbook::Sheet;
using SharedSheet = workbook::Shared<Sheet>;

// SECTION: the two ways of working

// Holding: copies what read() gives out under the sheet's read lock.
template <typename F>
auto read_sheet(PyObject* self, F&& read) {
  PyReadableSheet* sheet = check_readable_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  workbook::ReadLock<Sheet> lock(sheet->native());
  return read(*lock);
}

// Releasing: search(sheet) runs under the sheet's read lock with the
// interpreter lock released; what it found is taken before the sheet's lock
// goes and becomes Python objects after the interpreter lock is back.
template <typename F>
PyObject* search_released(SharedSheet& shared, F&& search) {
  auto found = released([&] {
    workbook::ReadLock<Sheet> lock(shared);
    return take(search(*lock));
  });
  return to_python(std::move(found));
}

// The member's call: parse, check self, borrow, convert (by convert(args)),
// then the released search. convert() builds its tuple with braces, which
// are evaluated left to right: arguments convert in parameter order.
template <typename Convert, typename Search>
PyObject* released_member(PyObject* self, const char* full_name,
                          std::span<const Param> params, const FastArgs& in,
                          Convert&& convert, Search&& search) {
  Args args = parse_fast(full_name, params, in);
  PyReadableSheet* sheet = check_readable_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  auto converted = convert(args);
  return search_released(sheet->native(), [&](const Sheet& s) {
    return std::apply(
        [&](auto&... values) { return search(s, values...); }, converted);
  });
}

// SECTION: getters

PyObject* get_name(PyObject* self) {
  return make_str(read_sheet(self, [](const Sheet& s) { return s.name; }));
}

PyObject* get_sheet_state(PyObject* self) {
  return make_str(read_sheet(self, [](const Sheet& s) { return s.sheet_state; }));
}

PyObject* get_max_row(PyObject* self) {
  return make_uint(read_sheet(self, [](const Sheet& s) {
    std::uint32_t most = 0;
    for (const auto& entry : s.cells.map) most = std::max(most, entry.first.row);
    return most;
  }));
}

PyObject* get_max_column(PyObject* self) {
  return make_uint(read_sheet(self, [](const Sheet& s) {
    std::uint16_t most = 0;
    for (const auto& entry : s.cells.map) {
      most = std::max(most, entry.first.column);
    }
    return most;
  }));
}

PyObject* get_cells(PyObject* self) {
  return to_python(read_sheet(self, [](const Sheet& s) {
    return take(workbook::sheet_cells(s.cells));
  }));
}

PyObject* get_merge_cells(PyObject* self) {
  std::vector<workbook::MergeRange> ranges =
      read_sheet(self, [](const Sheet& s) { return s.merge_cells; });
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

constexpr Param kRowCol[] = {{"row"}, {"col"}};

PyObject* get_value_cell(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("ReadableSheet.get_value_cell()", kRowCol, in);
  PyReadableSheet* sheet = check_readable_sheet(self);
  SharedBorrow borrow(sheet->borrow);
  std::uint32_t row = args.get<Row>(0);
  std::uint16_t col = args.get<Column>(1);
  std::string text;
  {
    workbook::ReadLock<Sheet> lock(sheet->native());
    text = workbook::sheet_get_value_cell(lock->cells, row, col);
  }
  return make_str(text);
}

PyObject* find_value_by_coords(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_value_by_coords()", kRowCol, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<Column>(1)}; },
      [](const Sheet& s, std::uint32_t row, std::uint16_t col) {
        return workbook::sheet_find_value_by_coords(s.cells, row, col);
      });
}

// One lookup of the key, no scan.
PyObject* find_cell_by_coords(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_cell_by_coords()", kRowCol, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<Column>(1)}; },
      [](const Sheet& s, std::uint32_t row, std::uint16_t col) {
        auto it = s.cells.map.find(workbook::Coordinate{row, col});
        return it == s.cells.map.end() ? nullptr : &it->second;
      });
}

constexpr Param kRange[] = {{"start_row", kOptional},
                            {"end_row", kOptional},
                            {"start_col", kOptional},
                            {"end_col", kOptional}};
PyObject* get_cells_by_range(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.get_cells_by_range()", kRange, in,
      [](Args& a) {
        return std::tuple{a.get_optional<Row>(0), a.get_optional<Row>(1),
                          a.get_optional<Column>(2), a.get_optional<Column>(3)};
      },
      [](const Sheet& s, auto start_row, auto end_row, auto start_col,
         auto end_col) {
        std::vector<const workbook::CellRef*> cells;
        for (const workbook::SortedEntry& entry : workbook::sheet_get_cells_by_range(
                 s.cells, start_row, end_row, start_col, end_col)) {
          cells.push_back(entry.cell);
        }
        return cells;
      });
}

// SECTION: text and pattern searches

constexpr Param kValue[] = {{"value"}};
constexpr Param kRegex[] = {{"regex"}};
constexpr Param kLetter[] = {{"letter"}};

auto one_text(Args& a) { return std::tuple{a.get<Text>(0)}; }

PyObject* find_cell_by_str(PyObject* self, const FastArgs& in) {
  return released_member(self, "ReadableSheet.find_cell_by_str()", kValue, in,
                         one_text, [](const Sheet& s, const std::string& v) {
                           return workbook::sheet_find_cell_by_str(s, v);
                         });
}

PyObject* find_cells_by_str(PyObject* self, const FastArgs& in) {
  return released_member(self, "ReadableSheet.find_cells_by_str()", kValue, in,
                         one_text, [](const Sheet& s, const std::string& v) {
                           return workbook::sheet_find_cells_by_str(s, v);
                         });
}

PyObject* find_cell_by_regex(PyObject* self, const FastArgs& in) {
  return released_member(self, "ReadableSheet.find_cell_by_regex()", kRegex,
                         in, one_text, [](const Sheet& s, const std::string& r) {
                           return workbook::sheet_find_cell_by_regex(s, r);
                         });
}

PyObject* find_cells_by_regex(PyObject* self, const FastArgs& in) {
  return released_member(self, "ReadableSheet.find_cells_by_regex()", kRegex,
                         in, one_text, [](const Sheet& s, const std::string& r) {
                           return workbook::sheet_find_cells_by_regex(s, r);
                         });
}

PyObject* find_cell_by_letter(PyObject* self, const FastArgs& in) {
  return released_member(self, "ReadableSheet.find_cell_by_letter()", kLetter,
                         in, one_text, [](const Sheet& s, const std::string& l) {
                           return workbook::sheet_find_cell_by_letter(s, l);
                         });
}

constexpr Param kRegexColStop[] = {{"regex"}, {"col_stop"}};
PyObject* find_cells_for_rows_by_regex(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_cells_for_rows_by_regex()", kRegexColStop, in,
      [](Args& a) { return std::tuple{a.get<Text>(0), a.get<Column>(1)}; },
      [](const Sheet& s, const std::string& regex, std::uint16_t col_stop) {
        return workbook::sheet_find_cells_for_rows_by_regex(s, regex, col_stop);
      });
}

constexpr Param kRegexRowStop[] = {{"regex"}, {"row_stop"}};
PyObject* find_cells_for_cols_by_regex(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_cells_for_cols_by_regex()", kRegexRowStop, in,
      [](Args& a) { return std::tuple{a.get<Text>(0), a.get<Row>(1)}; },
      [](const Sheet& s, const std::string& regex, std::uint32_t row_stop) {
        return workbook::sheet_find_cells_for_cols_by_regex(s, regex, row_stop);
      });
}

constexpr Param kBeforeAfter[] = {{"before_regex"}, {"after_regex"}};
auto two_texts(Args& a) { return std::tuple{a.get<Text>(0), a.get<Text>(1)}; }

PyObject* find_cells_multi_regex(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_cells_multi_regex()", kBeforeAfter, in,
      two_texts,
      [](const Sheet& s, const std::string& before, const std::string& after) {
        return workbook::sheet_find_cells_multi_regex(s, before, after);
      });
}

PyObject* find_cells_between_regex(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_cells_between_regex()", kBeforeAfter, in,
      two_texts,
      [](const Sheet& s, const std::string& before, const std::string& after) {
        return workbook::sheet_find_cells_between_regex(s, before, after);
      });
}

// SECTION: range and value searches over the map-order list

constexpr Param kRowRange[] = {{"start_row"}, {"end_row"}};
PyObject* find_cells_range_rows(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_cells_range_rows()", kRowRange, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<Row>(1)}; },
      [](const Sheet& s, std::uint32_t start, std::uint32_t end) {
        std::vector<const workbook::CellRef*> list =
            workbook::map_order_cells(s.cells);
        return workbook::find_cells_range_rows(start, end, list);
      });
}

constexpr Param kColRange[] = {{"start_col"}, {"end_col"}};
PyObject* find_cells_range_cols(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_cells_range_cols()", kColRange, in,
      [](Args& a) { return std::tuple{a.get<Column>(0), a.get<Column>(1)}; },
      [](const Sheet& s, std::uint16_t start, std::uint16_t end) {
        std::vector<const workbook::CellRef*> list =
            workbook::map_order_cells(s.cells);
        return workbook::find_cells_range_cols(start, end, list);
      });
}

constexpr Param kColRows[] = {{"col"}, {"rows"}};
PyObject* find_values_by_col_rows(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_values_by_col_rows()", kColRows, in,
      [](Args& a) { return std::tuple{a.get<Column>(0), a.get<RowList>(1)}; },
      [](const Sheet& s, std::uint16_t col,
         const std::vector<std::uint32_t>& rows) {
        std::vector<const workbook::CellRef*> list =
            workbook::map_order_cells(s.cells);
        return workbook::find_values_by_col_rows(col, rows, list);
      });
}

constexpr Param kRowCols[] = {{"row"}, {"cols"}};
PyObject* find_values_by_row_cols(PyObject* self, const FastArgs& in) {
  return released_member(
      self, "ReadableSheet.find_values_by_row_cols()", kRowCols, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<ColumnList>(1)}; },
      [](const Sheet& s, std::uint32_t row,
         const std::vector<std::uint16_t>& cols) {
        std::vector<const workbook::CellRef*> list =
            workbook::map_order_cells(s.cells);
        return workbook::find_values_by_row_cols(row, cols, list);
      });
}

// SECTION: slots

PyObject* repr(PyObject* self) {
  PyReadableSheet* sheet = check_readable_sheet(self);
  std::string text = repr_class_name(self);
  SharedBorrow borrow(sheet->borrow);
  {
    workbook::ReadLock<Sheet> lock(sheet->native());
    text += " (" + lock->name +
            ") cells: " + std::to_string(lock->cells.map.size());
  }
  return make_str(text);
}

PyMethodDef kMethods[] = {
    method<get_value_cell>("get_value_cell",
                           "get_value_cell($self, row, col)\n--\n\n"),
    method<get_cells_by_range>(
        "get_cells_by_range",
        "get_cells_by_range($self, start_row=None, end_row=None, "
        "start_col=None, end_col=None)\n--\n\n"),
    method<find_cell_by_regex>("find_cell_by_regex",
                               "find_cell_by_regex($self, regex)\n--\n\n"),
    method<find_cell_by_str>("find_cell_by_str",
                             "find_cell_by_str($self, value)\n--\n\n"),
    method<find_cell_by_coords>("find_cell_by_coords",
                                "find_cell_by_coords($self, row, col)\n--\n\n"),
    method<find_cell_by_letter>("find_cell_by_letter",
                                "find_cell_by_letter($self, letter)\n--\n\n"),
    method<find_cells_by_regex>("find_cells_by_regex",
                                "find_cells_by_regex($self, regex)\n--\n\n"),
    method<find_cells_by_str>("find_cells_by_str",
                              "find_cells_by_str($self, value)\n--\n\n"),
    method<find_cells_for_rows_by_regex>(
        "find_cells_for_rows_by_regex",
        "find_cells_for_rows_by_regex($self, regex, col_stop)\n--\n\n"),
    method<find_cells_for_cols_by_regex>(
        "find_cells_for_cols_by_regex",
        "find_cells_for_cols_by_regex($self, regex, row_stop)\n--\n\n"),
    method<find_cells_multi_regex>(
        "find_cells_multi_regex",
        "find_cells_multi_regex($self, before_regex, after_regex)\n--\n\n"),
    method<find_cells_between_regex>(
        "find_cells_between_regex",
        "find_cells_between_regex($self, before_regex, after_regex)\n--\n\n"),
    method<find_cells_range_rows>(
        "find_cells_range_rows",
        "find_cells_range_rows($self, start_row, end_row)\n--\n\n"),
    method<find_cells_range_cols>(
        "find_cells_range_cols",
        "find_cells_range_cols($self, start_col, end_col)\n--\n\n"),
    method<find_values_by_col_rows>(
        "find_values_by_col_rows",
        "find_values_by_col_rows($self, col, rows)\n--\n\n"),
    method<find_values_by_row_cols>(
        "find_values_by_row_cols",
        "find_values_by_row_cols($self, row, cols)\n--\n\n"),
    method<find_value_by_coords>(
        "find_value_by_coords",
        "find_value_by_coords($self, row, col)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<get_name>("name"),
    getter<get_sheet_state>("sheet_state"),
    getter<get_max_row>("max_row"),
    getter<get_max_column>("max_column"),
    getter<get_cells>("cells"),
    getter<get_merge_cells>("merge_cells"),
    kGetSetsEnd,
};

PyTypeObject* cached_type = nullptr;

}  // namespace

PyTypeObject* build_type_object_readable_sheet() {
  ClassSpec spec;
  spec.name = "quorvel.readable.ReadableSheet";
  spec.basicsize = sizeof(PyReadableSheet);
  spec.repr = repr_entry<repr>;
  spec.dealloc = dealloc_object<PyReadableSheet>;
  spec.methods = kMethods;
  spec.getsets = kGetSets;
  return build_class(spec);
}

PyTypeObject* type_object_readable_sheet() {
  return lazy_class(cached_type, build_type_object_readable_sheet);
}

PyReadableSheet* check_readable_sheet(PyObject* obj) {
  return check_object<PyReadableSheet>(obj, type_object_readable_sheet,
                                       "ReadableSheet");
}

PyObject* new_py_readable_sheet(workbook::SheetRef sheet) {
  return new_object<PyReadableSheet>(type_object_readable_sheet,
                                     "ReadableSheet", std::move(sheet));
}

}  // namespace binding
