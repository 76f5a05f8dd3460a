// The sheet-list work behind the members of Book and their Service twins.
// Callers parse, check self, borrow it and convert the arguments first; these
// take the list's lock, do the native work, release the lock and only then
// make the Python results.
#ifndef QUORVEL_BINDING_STRUCTS_BOOK_H_
#define QUORVEL_BINDING_STRUCTS_BOOK_H_

#include <cstdint>
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/classes.h"
#include "binding/literal.h"

namespace binding {

using SharedBook = workbook::Shared<workbook::Book>;

// A new list of new Sheet objects, in list order.
PyObject* sheet_list_sheets(SharedBook& book);
// Appends a new empty sheet; its Sheet object.
PyObject* sheet_list_add_sheet(SharedBook& book, const std::string& name,
                               const std::string& sheet_state);
// Appends a copy of sheet named "Sheet " + (count + 1); its Sheet object.
PyObject* sheet_list_copy_sheet(SharedBook& book, workbook::SheetRef sheet);
// The first sheet named exactly name, or None.
PyObject* sheet_list_get_sheet_name(SharedBook& book, const std::string& name);
// The sheet at idx read as unsigned (so negative gives None), or None.
PyObject* sheet_list_get_sheet_index(SharedBook& book, std::int32_t idx);
// The JSON text of the sheets as a str; RuntimeError when the writer fails.
PyObject* sheet_list_to_json(SharedBook& book);
// json.loads of that text, called with no native lock held.
PyObject* sheet_list_to_dict(SharedBook& book);
// The number of sheets, under the read lock.
std::size_t sheet_list_count(SharedBook& book);

// SECTION: the members Book and Service share
//
// Templates on the object type; BookClass<Object> names the class in parser
// messages (Service's twins are its underscored members) and checks self.
// Each parses, checks self, borrows it and converts its arguments in
// parameter order, then hands over to the sheet_list_* work above.
namespace book_members {

template <typename Object>
struct BookClass;

template <>
struct BookClass<PyBook> {
  static constexpr auto kPrefix = Literal("Book.");
  static PyBook* check(PyObject* obj) { return check_book(obj); }
};

template <>
struct BookClass<PyService> {
  static constexpr auto kPrefix = Literal("Service._");
  static PyService* check(PyObject* obj) { return check_service(obj); }
};

template <typename Object, Literal Member>
inline constexpr auto kFullName = join(BookClass<Object>::kPrefix, Member);

// Checks and borrows self, then runs work on its sheet list.
template <typename Object, typename Work>
PyObject* with_book(PyObject* self, Work&& work) {
  Object* object = BookClass<Object>::check(self);
  SharedBorrow borrow(object->borrow);
  return work(object->native());
}

template <typename Object>
PyObject* sheets(PyObject* self) {
  return with_book<Object>(self, sheet_list_sheets);
}

template <typename Object>
PyObject* to_json(PyObject* self) {
  return with_book<Object>(self, sheet_list_to_json);
}

template <typename Object>
PyObject* to_dict(PyObject* self) {
  return with_book<Object>(self, sheet_list_to_dict);
}

inline constexpr Param kAddSheet[] = {{"name"}, {"sheet_state", kOptional}};
template <typename Object>
PyObject* add_sheet(PyObject* self, const FastArgs& in) {
  Args args = parse_fast(kFullName<Object, "add_sheet()">.text, kAddSheet, in);
  return with_book<Object>(self, [&](SharedBook& book) {
    std::string name = args.get<Text>(0);
    std::string state = args.get_or<Text>(1, "visible");
    return sheet_list_add_sheet(book, name, state);
  });
}

inline constexpr Param kCopySheet[] = {{"sheet"}};
template <typename Object>
PyObject* copy_sheet(PyObject* self, const FastArgs& in) {
  Args args =
      parse_fast(kFullName<Object, "copy_sheet()">.text, kCopySheet, in);
  return with_book<Object>(self, [&](SharedBook& book) {
    workbook::SheetRef sheet = extract_sheet(args.object(0));
    return sheet_list_copy_sheet(book, std::move(sheet));
  });
}

inline constexpr Param kGetSheetIndex[] = {{"idx"}};
template <typename Object>
PyObject* get_sheet_index(PyObject* self, const FastArgs& in) {
  Args args = parse_fast(kFullName<Object, "get_sheet_index()">.text,
                         kGetSheetIndex, in);
  return with_book<Object>(self, [&](SharedBook& book) {
    std::int32_t idx = args.get<Int32>(0);
    return sheet_list_get_sheet_index(book, idx);
  });
}

inline constexpr Param kGetSheetName[] = {{"name"}};
template <typename Object>
PyObject* get_sheet_name(PyObject* self, const FastArgs& in) {
  Args args = parse_fast(kFullName<Object, "get_sheet_name()">.text,
                         kGetSheetName, in);
  return with_book<Object>(self, [&](SharedBook& book) {
    std::string name = args.get<Text>(0);
    return sheet_list_get_sheet_name(book, name);
  });
}

}  // namespace book_members

}  // namespace binding

#endif  // QUORVEL_BINDING_STRUCTS_BOOK_H_
