// Comment: a view of one comment of a sheet.
#include <string>

#include "binding/classes.h"

namespace binding {

namespace {

using workbook::Comment;

// Copies one field out under the comment's read lock.
template <typename F>
auto read_field(PyObject* self, F&& read) {
  PyComment* comment = check_comment(self);
  SharedBorrow borrow(comment->borrow);
  workbook::ReadLock<Comment> lock(comment->native());
  return read(*lock);
}

PyObject* get_row(PyObject* self) {
  return make_uint(read_field(self, [](const Comment& c) { return c.coordinate.row; }));
}

PyObject* get_column(PyObject* self) {
  return make_uint(
      read_field(self, [](const Comment& c) { return c.coordinate.column; }));
}

PyObject* get_text(PyObject* self) {
  return make_str(read_field(self, [](const Comment& c) { return c.text; }));
}

PyObject* get_author(PyObject* self) {
  return make_str(read_field(self, [](const Comment& c) { return c.author; }));
}

PyObject* get_coordinate(PyObject* self) {
  workbook::Coordinate at =
      read_field(self, [](const Comment& c) { return c.coordinate; });
  Owned tuple = make_tuple(2);
  tuple_set(tuple.get(), 0, make_uint(at.row));
  tuple_set(tuple.get(), 1, make_uint(at.column));
  return tuple.release();
}

// The setters convert first, then take the exclusive borrow.
template <std::string Comment::*Field>
void set_field(PyObject* self, PyObject* value) {
  std::string text = convert_arg<Text>("val", value);
  PyComment* comment = check_comment(self);
  ExclusiveBorrow borrow(comment->borrow);
  workbook::WriteLock<Comment> lock(comment->native());
  (*lock).*Field = std::move(text);
}

PyGetSetDef kGetSets[] = {
    getter<get_row>("row"),
    getter<get_column>("column"),
    attribute<get_text, set_field<&Comment::text>>("text"),
    attribute<get_author, set_field<&Comment::author>>("author"),
    getter<get_coordinate>("coordinate"),
    kGetSetsEnd,
};

PyTypeObject* cached_type = nullptr;

}  // namespace

PyTypeObject* build_type_object_comment() {
  ClassSpec spec;
  spec.name = "quorvel.Comment";
  spec.basicsize = sizeof(PyComment);
  spec.dealloc = dealloc_object<PyComment>;
  spec.getsets = kGetSets;
  return build_class(spec);
}

PyTypeObject* type_object_comment() {
  return lazy_class(cached_type, build_type_object_comment);
}

PyComment* check_comment(PyObject* obj) {
  return check_object<PyComment>(obj, type_object_comment, "Comment");
}

PyObject* new_py_comment(workbook::CommentRef comment) {
  return new_object<PyComment>(type_object_comment, "Comment",
                               std::move(comment));
}

}  // namespace binding
