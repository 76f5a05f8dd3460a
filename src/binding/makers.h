// Python results made from native values.
//
// A str, float or list that the interpreter cannot make (make_str,
// make_float, make_list): MemoryError passes as it is; any other failure is
// printed and ends the call in the panic exception "Python API call failed".
// The int and tuple makers raise the interpreter's error as it is; a bool
// or None cannot fail.
//
// Every function here needs the interpreter lock.
#ifndef QUORVEL_BINDING_MAKERS_H_
#define QUORVEL_BINDING_MAKERS_H_

#include <string>
#include <string_view>
#include <utility>

#include "owned.h"

namespace binding {

PyObject* make_str(std::string_view text);
PyObject* make_float(double value);
PyObject* make_int(long long value);
PyObject* make_uint(unsigned long long value);
PyObject* make_bool(bool value);
PyObject* make_none();
// A new list (tuple) of size empty items, each to be filled once with
// list_set (tuple_set), which steals the item.
Owned make_list(Py_ssize_t size);
void list_set(PyObject* list, Py_ssize_t index, PyObject* item);
Owned make_tuple(Py_ssize_t size);
void tuple_set(PyObject* tuple, Py_ssize_t index, PyObject* item);

// A new list holding make(item) for each item, in order; items are moved.
template <typename Range, typename Make>
PyObject* make_list_of(Range&& items, Make&& make) {
  Owned list = make_list(static_cast<Py_ssize_t>(items.size()));
  Py_ssize_t i = 0;
  for (auto& item : items) list_set(list.get(), i++, make(std::move(item)));
  return list.release();
}

}  // namespace binding

#endif  // QUORVEL_BINDING_MAKERS_H_
