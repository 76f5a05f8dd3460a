// Comment: a view of one comment of a sheet.
#include <string>

#include "classes.h"

namespace binding {

namespace {

using workbook::Comment;

PyObject* get_row(PyComment* self) {
  return make_uint(
      read_locked(self, [](const Comment& c) { return c.coordinate.row; }));
}

PyObject* get_column(PyComment* self) {
  return make_uint(
      read_locked(self, [](const Comment& c) { return c.coordinate.column; }));
}

PyObject* get_text(PyComment* self) {
  return make_str(read_locked(self, [](const Comment& c) { return c.text; }));
}

PyObject* get_author(PyComment* self) {
  return make_str(read_locked(self, [](const Comment& c) { return c.author; }));
}

// Reads the whole coordinate in one locked call, so row and column come from the same coordinate;
// the result is a new (row, column) tuple of ints.
PyObject* get_coordinate(PyComment* self) {
  workbook::Coordinate at =
      read_locked(self, [](const Comment& c) { return c.coordinate; });
  // The tuple is held in Owned until both slots are set; release then hands the reference to the
  // caller.
  Owned tuple = make_tuple(2);
  tuple_set(tuple.get(), 0, make_uint(at.row));
  tuple_set(tuple.get(), 1, make_uint(at.column));
  return tuple.release();
}

// The setters convert first, then take the exclusive borrow.
template <std::string Comment::*Field>
void set_field(PyObject* self, PyObject* value) {
  // Converted before the type check and the borrow, so a failed conversion raises with no borrow
  // or lock held; errors name the argument "val".
  std::string text = convert_arg<Text>("val", value);
  PyComment* comment = check<PyComment>(self);
  // Exclusive, unlike the getters: no other member of this comment may run during the write.
  ExclusiveBorrow borrow(comment->borrow);
  workbook::WriteLock<Comment> lock(comment->native());
  (*lock).*Field = std::move(text);
}

// Row, column and coordinate are read-only; text and author are written through set_field on the
// member they overwrite.
PyGetSetDef kGetSets[] = {
    getter<PyComment, get_row>("row"),
    getter<PyComment, get_column>("column"),
    attribute<PyComment, get_text, set_field<&Comment::text>>("text"),
    attribute<PyComment, get_author, set_field<&Comment::author>>("author"),
    getter<PyComment, get_coordinate>("coordinate"),
    kGetSetsEnd,
};

}  // namespace

// Only the attribute table is given; the spec's other entries stay at their defaults.
ClassSpec PyComment::spec() {
  return {.getsets = kGetSets};
}

}  // namespace binding
