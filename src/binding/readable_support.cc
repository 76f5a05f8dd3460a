/*
 * Turns search results into new Python objects: an empty cell or sheet handle or an absent text
 * becomes None, a vector becomes a new list of ReadableCell objects or str in the same order, and
 * repr_class_name copies a class's qualified name out for a __repr__.
 */
#include "binding/readable_support.h"

namespace binding {

PyObject* to_python(workbook::CellRef cell) {
  if (!cell) return make_none();
  return new_py_readable_cell(std::move(cell));
}

PyObject* to_python(std::vector<workbook::CellRef> cells) {
  return make_list_of(cells, [](workbook::CellRef cell) {
    return new_py_readable_cell(std::move(cell));
  });
}

PyObject* to_python(std::vector<std::string> texts) {
  return make_list_of(texts, [](std::string text) { return make_str(text); });
}

PyObject* to_python(std::optional<std::string> text) {
  if (!text) return make_none();
  return make_str(*text);
}

PyObject* readable_sheet_or_none(workbook::SheetRef sheet) {
  if (!sheet) return make_none();
  return new_py_readable_sheet(std::move(sheet));
}

std::string repr_class_name(PyObject* obj) {
  Owned name = Owned::checked(PyType_GetQualName(Py_TYPE(obj)));
  Py_ssize_t size = 0;
  // The size is read too, so a name holding a NUL byte is copied whole.
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) throw_pending();
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace binding
