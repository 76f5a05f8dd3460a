// The sheet-list work behind the members of Book and their Service twins.
// Callers parse, check self, borrow it and convert the arguments first; these
// take the list's lock, do the native work, release the lock and only then
// make the Python results.
#ifndef QUORVEL_BINDING_STRUCTS_BOOK_H_
#define QUORVEL_BINDING_STRUCTS_BOOK_H_

#include <cstdint>
#include <string>
#include <utility>

#include "args.h"
#include "classes.h"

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
// Templates on the object type; Service's twins of the four with parameters
// are its underscored members (renamed declarations). Each hands over to the
// sheet_list_* work above once its entry has borrowed self and converted the
// arguments.
namespace book_members {

template <typename Object>
PyObject* sheets(Object* self) {
  SharedBorrow borrow(self->borrow);
  return sheet_list_sheets(self->native());
}

inline constexpr Member<Borrow::kShared> kToJson{"to_json"};
template <typename Object>
PyObject* to_json(Object* self) {
  return sheet_list_to_json(self->native());
}

inline constexpr Member<Borrow::kShared> kToDict{"to_dict"};
template <typename Object>
PyObject* to_dict(Object* self) {
  return sheet_list_to_dict(self->native());
}

// A new sheet's state when add_sheet is given none.
inline constexpr char kVisible[] = "visible";

inline constexpr Member<Borrow::kShared, Text,
                        Defaulted<Text, TextDefault<kVisible>>>
    kAddSheet{"add_sheet", {"name", "sheet_state"}};
template <typename Object>
PyObject* add_sheet(Object* self, std::string name, std::string state) {
  return sheet_list_add_sheet(self->native(), name, state);
}

inline constexpr Member<Borrow::kShared, SheetArgument> kCopySheet{
    "copy_sheet", {"sheet"}};
template <typename Object>
PyObject* copy_sheet(Object* self, workbook::SheetRef sheet) {
  return sheet_list_copy_sheet(self->native(), std::move(sheet));
}

inline constexpr Member<Borrow::kShared, Int32> kGetSheetIndex{
    "get_sheet_index", {"idx"}};
template <typename Object>
PyObject* get_sheet_index(Object* self, std::int32_t idx) {
  return sheet_list_get_sheet_index(self->native(), idx);
}

inline constexpr Member<Borrow::kShared, Text> kGetSheetName{
    "get_sheet_name", {"name"}};
template <typename Object>
PyObject* get_sheet_name(Object* self, std::string name) {
  return sheet_list_get_sheet_name(self->native(), name);
}

}  // namespace book_members

}  // namespace binding

#endif  // QUORVEL_BINDING_STRUCTS_BOOK_H_
