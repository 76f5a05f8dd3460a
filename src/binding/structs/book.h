// The sheet-list work behind the members of Book and their Service twins.
// Callers parse, check self, borrow it and convert the arguments first; these
// take the list's lock, do the native work, release the lock and only then
// make the Python results.
#ifndef QUORVEL_BINDING_STRUCTS_BOOK_H_
#define QUORVEL_BINDING_STRUCTS_BOOK_H_

#include <cstdint>
#include <string>

#include "binding/classes.h"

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

}  // namespace binding

#endif  // QUORVEL_BINDING_STRUCTS_BOOK_H_
