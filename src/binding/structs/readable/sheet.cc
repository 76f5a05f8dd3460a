// ReadableSheet: a read-only view of one of a finder's private sheets.
//
// The searches and get_cells_by_range read all their arguments, then release
// the interpreter lock before they take the sheet's read lock, and take it
// back after the sheet's lock is gone, so other Python threads run during a
// long search. The getters, get_value_cell and __repr__ keep it. The members
// it shares with Sheet are in sheet_search.h.
#include <string>
#include <tuple>
#include <vector>

#include "binding/classes.h"
#include "binding/readable_support.h"
#include "binding/readers.h"
#include "binding/structs/sheet_search.h"
#include "workbook/boundary.h"
#include "workbook/query.h"
#include "workbook/search.h"

namespace binding {

namespace {

using workbook::Sheet;
using sheet_search::search_member;

// SECTION: searches only this class has (the shared ones are in
// sheet_search.h)

// One lookup of the key, no scan.
PyObject* find_cell_by_coords(PyObject* self, const FastArgs& in) {
  return search_member<PyReadableSheet, "find_cell_by_coords()">(
      self, sheet_search::kRowCol, in,
      [](Args& a) { return std::tuple{a.get<Row>(0), a.get<Column>(1)}; },
      [](const Sheet& s, std::uint32_t row, std::uint16_t col) {
        auto it = s.cells.map.find(workbook::Coordinate{row, col});
        return it == s.cells.map.end() ? nullptr : &it->second;
      });
}

constexpr Param kColRows[] = {{"col"}, {"rows"}};
PyObject* find_values_by_col_rows(PyObject* self, const FastArgs& in) {
  return search_member<PyReadableSheet, "find_values_by_col_rows()">(
      self, kColRows, in,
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
  return search_member<PyReadableSheet, "find_values_by_row_cols()">(
      self, kRowCols, in,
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
    method<sheet_search::get_value_cell<PyReadableSheet>>(
        "get_value_cell", "get_value_cell($self, row, col)\n--\n\n"),
    method<sheet_search::get_cells_by_range<PyReadableSheet>>(
        "get_cells_by_range",
        "get_cells_by_range($self, start_row=None, end_row=None, "
        "start_col=None, end_col=None)\n--\n\n"),
    method<sheet_search::find_cell_by_regex<PyReadableSheet>>(
        "find_cell_by_regex", "find_cell_by_regex($self, regex)\n--\n\n"),
    method<sheet_search::find_cell_by_str<PyReadableSheet>>(
        "find_cell_by_str", "find_cell_by_str($self, value)\n--\n\n"),
    method<find_cell_by_coords>(
        "find_cell_by_coords", "find_cell_by_coords($self, row, col)\n--\n\n"),
    method<sheet_search::find_cell_by_letter<PyReadableSheet>>(
        "find_cell_by_letter", "find_cell_by_letter($self, letter)\n--\n\n"),
    method<sheet_search::find_cells_by_regex<PyReadableSheet>>(
        "find_cells_by_regex", "find_cells_by_regex($self, regex)\n--\n\n"),
    method<sheet_search::find_cells_by_str<PyReadableSheet>>(
        "find_cells_by_str", "find_cells_by_str($self, value)\n--\n\n"),
    method<sheet_search::find_cells_for_rows_by_regex<PyReadableSheet>>(
        "find_cells_for_rows_by_regex",
        "find_cells_for_rows_by_regex($self, regex, col_stop)\n--\n\n"),
    method<sheet_search::find_cells_for_cols_by_regex<PyReadableSheet>>(
        "find_cells_for_cols_by_regex",
        "find_cells_for_cols_by_regex($self, regex, row_stop)\n--\n\n"),
    method<sheet_search::find_cells_multi_regex<PyReadableSheet>>(
        "find_cells_multi_regex",
        "find_cells_multi_regex($self, before_regex, after_regex)\n--\n\n"),
    method<sheet_search::find_cells_between_regex<PyReadableSheet>>(
        "find_cells_between_regex",
        "find_cells_between_regex($self, before_regex, after_regex)\n--\n\n"),
    method<sheet_search::find_cells_range_rows<PyReadableSheet>>(
        "find_cells_range_rows",
        "find_cells_range_rows($self, start_row, end_row)\n--\n\n"),
    method<sheet_search::find_cells_range_cols<PyReadableSheet>>(
        "find_cells_range_cols",
        "find_cells_range_cols($self, start_col, end_col)\n--\n\n"),
    method<find_values_by_col_rows>(
        "find_values_by_col_rows",
        "find_values_by_col_rows($self, col, rows)\n--\n\n"),
    method<find_values_by_row_cols>(
        "find_values_by_row_cols",
        "find_values_by_row_cols($self, row, cols)\n--\n\n"),
    method<sheet_search::find_value_by_coords<PyReadableSheet>>(
        "find_value_by_coords",
        "find_value_by_coords($self, row, col)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<sheet_search::get_name<PyReadableSheet>>("name"),
    getter<sheet_search::get_sheet_state<PyReadableSheet>>("sheet_state"),
    getter<sheet_search::get_max_row<PyReadableSheet>>("max_row"),
    getter<sheet_search::get_max_column<PyReadableSheet>>("max_column"),
    getter<sheet_search::get_cells<PyReadableSheet>>("cells"),
    getter<sheet_search::get_merge_cells<PyReadableSheet>>("merge_cells"),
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
