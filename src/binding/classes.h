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
//   new_py<PySheet>(ref)    a new object around the handle (moved in).
//
// Objects are views: many objects may share one native object, and none is
// cached. Every function here needs the interpreter lock.
#ifndef QUORVEL_BINDING_CLASSES_H_
#define QUORVEL_BINDING_CLASSES_H_

#include "binding/args.h"
#include "binding/entries.h"
#include "binding/handle_object.h"
#include "binding/makers.h"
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
struct PyCell : HandleObject<workbook::Cell> {
  QUORVEL_CLASS_NAMES("quorvel.Cell");
};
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
