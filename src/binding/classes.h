// The eight classes of the extension: their objects, class objects, type
// checks and object makers. Each class lives in its own file under structs/.
//
//   quorvel:          Book, Sheet, Cell, Comment, Service
//   quorvel.readable: ReadableCell, ReadableSheet, Finder
//
// type_object_*: the class object, built on first use and kept for the
//   process (borrowed); nullptr with the error set when the build fails.
// check_*: obj typed as the class, or the cast TypeError naming the class.
// new_py_*: a new object around the handle (moved in), or a Python error.
//
// Objects are views: many objects may share one native object, and none is
// cached. Every function here needs the interpreter lock.
#ifndef QUORVEL_BINDING_CLASSES_H_
#define QUORVEL_BINDING_CLASSES_H_

#include "binding/types.h"
#include "workbook/structs/cell.h"
#include "workbook/structs/sheet.h"

namespace binding {

struct PyBook : HandleObject<workbook::Book> {};
struct PySheet : HandleObject<workbook::Sheet> {};
struct PyCell : HandleObject<workbook::Cell> {};
struct PyComment : HandleObject<workbook::Comment> {};
// The caller's connection object follows the handle and the flag.
struct PyService : HandleObject<workbook::Book> {
  PyObject* conn_db;  // owned, set once by the constructor
};
struct PyReadableCell : HandleObject<workbook::Cell> {};
struct PyReadableSheet : HandleObject<workbook::Sheet> {};
// The finder's private sheet list.
struct PyFinder : HandleObject<workbook::Book> {};

PyTypeObject* type_object_book();
PyTypeObject* type_object_sheet();
PyTypeObject* type_object_cell();
PyTypeObject* type_object_comment();
PyTypeObject* type_object_service();
PyTypeObject* type_object_readable_cell();
PyTypeObject* type_object_readable_sheet();
PyTypeObject* type_object_finder();

PyTypeObject* build_type_object_book();
PyTypeObject* build_type_object_sheet();
PyTypeObject* build_type_object_cell();
PyTypeObject* build_type_object_comment();
PyTypeObject* build_type_object_service();
PyTypeObject* build_type_object_readable_cell();
PyTypeObject* build_type_object_readable_sheet();
PyTypeObject* build_type_object_finder();

PyBook* check_book(PyObject* obj);
PySheet* check_sheet(PyObject* obj);
PyCell* check_cell(PyObject* obj);
PyComment* check_comment(PyObject* obj);
PyService* check_service(PyObject* obj);
PyReadableCell* check_readable_cell(PyObject* obj);
PyReadableSheet* check_readable_sheet(PyObject* obj);
PyFinder* check_finder(PyObject* obj);

PyObject* new_py_sheet(workbook::SheetRef sheet);
PyObject* new_py_cell(workbook::CellRef cell);
PyObject* new_py_comment(workbook::CommentRef comment);
PyObject* new_py_readable_cell(workbook::CellRef cell);
PyObject* new_py_readable_sheet(workbook::SheetRef sheet);

// A new handle on the sheet of a Sheet object (not a ReadableSheet), taken
// under a shared borrow; errors carry the prefix of the argument `sheet`.
workbook::SheetRef extract_sheet(PyObject* obj);

}  // namespace binding

#endif  // QUORVEL_BINDING_CLASSES_H_
