// Finder: a private, read-only list of sheets copied from sheet-like Python
// objects, searched by position, name, pattern or a list of names. Built once
// and never changed, so only read locks are ever taken on it.
//
// Every member keeps the interpreter lock: the name searches run on the
// worker pool while the caller waits with it held.
#include <string>
#include <vector>

#include "binding/args.h"
#include "binding/classes.h"
#include "binding/readable_support.h"
#include "binding/readers.h"
#include "workbook/structs/finder.h"

namespace binding {

namespace {

using workbook::Book;
using workbook::SheetRef;

constexpr Param kSheets[] = {{"sheets"}};

// Wraps finished copies into a new sheet list (no Python object involved).
workbook::BookRef share_copies(std::vector<workbook::Sheet> copies) {
  return workbook::Shared<Book>::make(
      Book{workbook::share_sheets(std::move(copies))});
}

PyObject* finder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  Args parsed = parse_tuple("Finder.__new__()", kSheets, args, kwargs);
  PyObject* sheets = parsed.get<List>(0);
  workbook::BookRef list = share_copies(collect_sheet_copies(sheets));
  return reinterpret_cast<PyObject*>(
      alloc_object<PyFinder>(type, std::move(list)));
}

// Runs find(sheets) on the finder's list under its read lock and takes its
// own handles of what was found.
template <typename F>
auto read_list(PyFinder* finder, F&& find) {
  workbook::ReadLock<Book> lock(finder->native());
  return find(lock->sheets);
}

std::vector<SheetRef> take_sheets(const std::vector<const SheetRef*>& found) {
  std::vector<SheetRef> sheets;
  sheets.reserve(found.size());
  for (const SheetRef* sheet : found) sheets.push_back(*sheet);
  return sheets;
}

PyObject* sheet_list(std::vector<SheetRef> sheets) {
  return make_list_of(sheets, [](SheetRef sheet) {
    return new_py_readable_sheet(std::move(sheet));
  });
}

PyObject* get_sheets(PyObject* self) {
  PyFinder* finder = check_finder(self);
  SharedBorrow borrow(finder->borrow);
  return sheet_list(
      read_list(finder, [](const workbook::SheetList& s) { return s; }));
}

constexpr Param kIdx[] = {{"idx"}};
PyObject* get_sheet_index(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Finder.get_sheet_index()", kIdx, in);
  PyFinder* finder = check_finder(self);
  SharedBorrow borrow(finder->borrow);
  // Taken as unsigned: a negative index is past the end.
  std::uint32_t idx = static_cast<std::uint32_t>(args.get<Int32>(0));
  return readable_sheet_or_none(
      read_list(finder, [&](const workbook::SheetList& s) {
        return idx < s.size() ? s[idx] : SheetRef();
      }));
}

constexpr Param kName[] = {{"name"}};
PyObject* find_sheet_by_name(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Finder.find_sheet_by_name()", kName, in);
  PyFinder* finder = check_finder(self);
  SharedBorrow borrow(finder->borrow);
  std::string name = args.get<Text>(0);
  return readable_sheet_or_none(
      read_list(finder, [&](const workbook::SheetList& s) {
        const SheetRef* found = workbook::finder_find_sheet_by_name(s, name);
        return found ? *found : SheetRef();
      }));
}

constexpr Param kPattern[] = {{"pattern"}};
PyObject* find_sheet_by_regex(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Finder.find_sheet_by_regex()", kPattern, in);
  PyFinder* finder = check_finder(self);
  SharedBorrow borrow(finder->borrow);
  std::string pattern = args.get<Text>(0);
  workbook::Result<SheetRef> found =
      read_list(finder, [&](const workbook::SheetList& s)
                            -> workbook::Result<SheetRef> {
        workbook::Result<const SheetRef*> hit =
            workbook::finder_find_sheet_by_regex(s, pattern);
        if (!hit.ok()) return hit.error();
        return *hit ? **hit : SheetRef();
      });
  return readable_sheet_or_none(unwrap(std::move(found)));
}

constexpr Param kNameList[] = {{"name_list"}};
PyObject* get_sheets_with_names(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Finder.get_sheets_with_names()", kNameList, in);
  PyFinder* finder = check_finder(self);
  SharedBorrow borrow(finder->borrow);
  std::vector<std::string> names = args.get<NameList>(0);
  return sheet_list(read_list(finder, [&](const workbook::SheetList& s) {
    return take_sheets(workbook::finder_get_sheets_with_names(s, names));
  }));
}

PyObject* get_sheets_without_names(PyObject* self, const FastArgs& in) {
  Args args = parse_fast("Finder.get_sheets_without_names()", kNameList, in);
  PyFinder* finder = check_finder(self);
  SharedBorrow borrow(finder->borrow);
  std::vector<std::string> names = args.get<NameList>(0);
  return sheet_list(read_list(finder, [&](const workbook::SheetList& s) {
    return take_sheets(workbook::finder_get_sheets_without_names(s, names));
  }));
}

PyObject* repr(PyObject* self) {
  PyFinder* finder = check_finder(self);
  std::string text = repr_class_name(self);
  SharedBorrow borrow(finder->borrow);
  std::size_t count = read_list(
      finder, [](const workbook::SheetList& s) { return s.size(); });
  return make_str(text + ", sheets: " + std::to_string(count));
}

PyMethodDef kMethods[] = {
    method<get_sheet_index>("get_sheet_index",
                            "get_sheet_index($self, idx)\n--\n\n"),
    method<get_sheets_without_names>(
        "get_sheets_without_names",
        "get_sheets_without_names($self, name_list)\n--\n\n"),
    method<get_sheets_with_names>(
        "get_sheets_with_names",
        "get_sheets_with_names($self, name_list)\n--\n\n"),
    method<find_sheet_by_name>("find_sheet_by_name",
                               "find_sheet_by_name($self, name)\n--\n\n"),
    method<find_sheet_by_regex>("find_sheet_by_regex",
                                "find_sheet_by_regex($self, pattern)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef kGetSets[] = {
    getter<get_sheets>("sheets"),
    kGetSetsEnd,
};

PyTypeObject* cached_type = nullptr;

// The copies are read with the interpreter lock held; only wrapping them
// into the new list runs without it.
PyObject* create_finder(PyObject*, const FastArgs& in) {
  Args args = parse_fast("create_finder()", kSheets, in);
  PyObject* sheets = args.get<List>(0);
  std::vector<workbook::Sheet> copies = collect_sheet_copies(sheets);
  workbook::BookRef list =
      released([&] { return share_copies(std::move(copies)); });
  PyTypeObject* type = require_class(type_object_finder, "Finder");
  return reinterpret_cast<PyObject*>(
      alloc_object<PyFinder>(type, std::move(list)));
}

}  // namespace

PyMethodDef kCreateFinderDef = method<create_finder>(
    "create_finder", "create_finder(sheets)\n--\n\n");

PyTypeObject* build_type_object_finder() {
  ClassSpec spec;
  spec.name = "quorvel.readable.Finder";
  spec.doc = "Finder(sheets)\n--\n\n";
  spec.basicsize = sizeof(PyFinder);
  spec.constructor = constructor_entry<finder_new>;
  spec.repr = repr_entry<repr>;
  spec.dealloc = dealloc_object<PyFinder>;
  spec.methods = kMethods;
  spec.getsets = kGetSets;
  return build_class(spec);
}

PyTypeObject* type_object_finder() {
  return lazy_class(cached_type, build_type_object_finder);
}

PyFinder* check_finder(PyObject* obj) {
  return check_object<PyFinder>(obj, type_object_finder, "Finder");
}

}  // namespace binding
