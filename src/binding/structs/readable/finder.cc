// Finder: a private, read-only list of sheets copied from sheet-like Python
// objects, searched by position, name, pattern or a list of names. Built once
// and never changed, so only read locks are ever taken on it.
//
// Every member keeps the interpreter lock: the name searches run on the
// worker pool while the caller waits with it held.
#include <string>
#include <vector>

#include "allow_threads.h"
#include "args.h"
#include "classes.h"
#include "readable_functions.h"
#include "readers.h"
#include "workbook/structs/finder.h"

namespace binding {

namespace {

using workbook::Book;
using workbook::SheetRef;

// Wraps finished copies into a new sheet list (no Python object involved).
workbook::BookRef share_copies(std::vector<workbook::Sheet> copies) {
  return workbook::Shared<Book>::make(
      Book{workbook::share_sheets(std::move(copies))});
}

constexpr Member<Borrow::kNone, List> kNew{"__new__", {"sheets"}};
PyObject* finder_new(PyTypeObject* type, PyObject* sheets) {
  workbook::BookRef list = share_copies(collect_sheet_copies(sheets));
  return as_py(alloc_object<PyFinder>(type, std::move(list)));
}

// Runs find(sheets) on the finder's list under its read lock. What find
// returns must not point into the list: the lambdas below take their own
// handles (take_sheets, or a SheetRef copy) before the lock goes.
template <typename F>
auto read_list(PyFinder* finder, F&& find) {
  return read_native(finder,
                     [&](const Book& book) { return find(book.sheets); });
}

std::vector<SheetRef> take_sheets(const std::vector<const SheetRef*>& found) {
  std::vector<SheetRef> sheets;
  sheets.reserve(found.size());
  for (const SheetRef* sheet : found) sheets.push_back(*sheet);
  return sheets;
}

PyObject* sheet_list(std::vector<SheetRef> sheets) {
  return make_list_of(sheets, new_py<PyReadableSheet>);
}

// None for an empty handle, else a new ReadableSheet on it.
PyObject* sheet_or_none(SheetRef sheet) {
  if (!sheet) return make_none();
  return new_py<PyReadableSheet>(std::move(sheet));
}

PyObject* get_sheets(PyFinder* self) {
  SharedBorrow borrow(self->borrow);
  return sheet_list(
      read_list(self, [](const workbook::SheetList& s) { return s; }));
}

constexpr Borrow kShared = Borrow::kShared;

constexpr Member<kShared, Int32> kGetSheetIndex{"get_sheet_index", {"idx"}};
PyObject* get_sheet_index(PyFinder* self, std::int32_t index) {
  // Taken as unsigned: a negative index is past the end.
  const auto idx = static_cast<std::uint32_t>(index);
  return sheet_or_none(read_list(self, [&](const workbook::SheetList& s) {
    return idx < s.size() ? s[idx] : SheetRef();
  }));
}

constexpr Member<kShared, Text> kFindSheetByName{"find_sheet_by_name",
                                                 {"name"}};
PyObject* find_sheet_by_name(PyFinder* self, std::string name) {
  return sheet_or_none(read_list(self, [&](const workbook::SheetList& s) {
    const SheetRef* found = workbook::finder_find_sheet_by_name(s, name);
    return found ? *found : SheetRef();
  }));
}

constexpr Member<kShared, Text> kFindSheetByRegex{"find_sheet_by_regex",
                                                  {"pattern"}};
PyObject* find_sheet_by_regex(PyFinder* self, std::string pattern) {
  workbook::Result<SheetRef> found = read_list(
      self, [&](const workbook::SheetList& s) -> workbook::Result<SheetRef> {
        workbook::Result<const SheetRef*> hit =
            workbook::finder_find_sheet_by_regex(s, pattern);
        if (!hit.ok()) return hit.error();
        return *hit ? **hit : SheetRef();
      });
  return sheet_or_none(unwrap(std::move(found)));
}

constexpr Member<kShared, NameList> kGetSheetsWithNames{
    "get_sheets_with_names", {"name_list"}};
PyObject* get_sheets_with_names(PyFinder* self,
                                std::vector<std::string> names) {
  return sheet_list(read_list(self, [&](const workbook::SheetList& s) {
    return take_sheets(workbook::finder_get_sheets_with_names(s, names));
  }));
}

constexpr auto kGetSheetsWithoutNames =
    renamed(kGetSheetsWithNames, "get_sheets_without_names");
PyObject* get_sheets_without_names(PyFinder* self,
                                   std::vector<std::string> names) {
  return sheet_list(read_list(self, [&](const workbook::SheetList& s) {
    return take_sheets(workbook::finder_get_sheets_without_names(s, names));
  }));
}

PyObject* repr(PyFinder* self) {
  return class_name_repr(self, [](const Book& book) {
    return ", sheets: " + std::to_string(book.sheets.size());
  });
}

PyMethodDef kMethods[] = {
    method<PyFinder, kGetSheetIndex, get_sheet_index>(),
    method<PyFinder, kGetSheetsWithoutNames, get_sheets_without_names>(),
    method<PyFinder, kGetSheetsWithNames, get_sheets_with_names>(),
    method<PyFinder, kFindSheetByName, find_sheet_by_name>(),
    method<PyFinder, kFindSheetByRegex, find_sheet_by_regex>(),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<PyFinder, get_sheets>("sheets"),
    kGetSetsEnd,
};

// The copies are read with the interpreter lock held; only wrapping them
// into the new list runs without it.
constexpr Member<Borrow::kNone, List> kCreateFinder{"create_finder",
                                                    {"sheets"}};
PyObject* create_finder(PyObject* sheets) {
  std::vector<workbook::Sheet> copies = collect_sheet_copies(sheets);
  workbook::BookRef list =
      released([&] { return share_copies(std::move(copies)); });
  return as_py(
      alloc_object<PyFinder>(require_class<PyFinder>(), std::move(list)));
}

}  // namespace

PyMethodDef kCreateFinderDef = function<kCreateFinder, create_finder>();

ClassSpec PyFinder::spec() {
  return with_constructor<PyFinder, kNew, finder_new>(
      class_spec<PyFinder, repr>(kMethods, kGetSets));
}

}  // namespace binding
