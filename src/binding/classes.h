// The eight classes of the extension: their objects. Each class lives in its
// own file under structs/, which defines its spec(); the class object, the
// type check and the object maker are the templates of handle_object.h:
//
//   quorvel:          Book, Sheet, Cell, Comment, Service
//   quorvel.readable: ReadableCell, ReadableSheet, Finder
//
//   type_object<PySheet>()  the class object, built on first use and kept for
//                           the process (borrowed); nullptr with the error
//                           set when the build fails.
//   check<PySheet>(obj)     obj typed as the class, or the cast TypeError
//                           naming the class.
//   new_py<PySheet>(ref)    a new object around the handle (moved in);
//   new_py_cell(ref, group) a new Cell object, its sheets' group with it.
//
// Objects are views: many objects may share one native object, and none is
// cached. Every function here needs the interpreter lock.
#ifndef QUORVEL_BINDING_CLASSES_H_
#define QUORVEL_BINDING_CLASSES_H_

#include "args.h"
#include "entries.h"
#include "handle_object.h"
#include "makers.h"
#include "workbook/structs/cell.h"
#include "workbook/structs/sheet.h"

namespace binding {

// The class names: kTypeName for the interpreter, kName for messages.
#define QUORVEL_CLASS_NAMES(dotted)                                  \
  static constexpr const char kTypeName[] = dotted;                  \
  static constexpr const char* kName = after_last_point(kTypeName);  \
  static ClassSpec spec()

struct PyBook : HandleObject<workbook::Book> {
  QUORVEL_CLASS_NAMES("quorvel.Book");
};
struct PySheet : HandleObject<workbook::Sheet> {
  QUORVEL_CLASS_NAMES("quorvel.Sheet");
};
// The cell group of the sheet the cell was reached through follows the
// handle: every write through the object counts there (CellGroup), so that
// the searches of exactly the sheets that hold the cell see it, also after
// the sheet is gone. No member borrows a Cell exclusively, so its flag
// takes no room: the object stays four words, as a search makes many.
struct PyCell : HandleObject<workbook::Cell, SharedOnlyFlag> {
  QUORVEL_CLASS_NAMES("quorvel.Cell");
  workbook::CellGroupRef group;  // never null; set by the object's maker
};
static_assert(sizeof(PyCell) == sizeof(HandleObject<workbook::Cell>),
              "a Cell object is no larger than the other handle objects");
struct PyComment : HandleObject<workbook::Comment> {
  QUORVEL_CLASS_NAMES("quorvel.Comment");
};
// The caller's connection object follows the handle and the flag.
struct PyService : HandleObject<workbook::Book> {
  QUORVEL_CLASS_NAMES("quorvel.Service");
  PyObject* conn_db;  // owned, set once by the constructor
};
struct PyReadableCell : HandleObject<workbook::Cell> {
  QUORVEL_CLASS_NAMES("quorvel.readable.ReadableCell");
};
struct PyReadableSheet : HandleObject<workbook::Sheet> {
  QUORVEL_CLASS_NAMES("quorvel.readable.ReadableSheet");
};
// The finder's private sheet list.
struct PyFinder : HandleObject<workbook::Book> {
  QUORVEL_CLASS_NAMES("quorvel.readable.Finder");
};

#undef QUORVEL_CLASS_NAMES

// A new Cell object around the handle, keeping group (the group of the
// sheet it was reached through).
inline PyObject* new_py_cell(workbook::CellRef ref,
                             workbook::CellGroupRef group) {
  return new_py<PyCell>(std::move(ref), std::move(group));
}

// A new handle on the sheet of a Sheet object (not a ReadableSheet), taken
// under a shared borrow; errors carry the prefix of the argument `sheet`.
workbook::SheetRef extract_sheet(PyObject* obj);

// The parameter kind (member.h) of a Sheet argument: extract_sheet, which
// names the parameter `sheet` itself.
struct SheetArgument {
  using type = workbook::SheetRef;
  static constexpr unsigned kFlags = kRequired;
  static constexpr const char* kFallback = "None";
  static type take(const char*, PyObject* obj) { return extract_sheet(obj); }
};

}  // namespace binding

#endif  // QUORVEL_BINDING_CLASSES_H_
