/*
 * Turns the arguments of a Python call into an Args and converts single Python objects to native
 * values. A Parser fills one slot per parameter: positional values first, by index, then keywords,
 * by name, so a keyword naming a slot already filled is reported as a duplicate. Keywords matching
 * no parameter go into a dictionary when the callee takes **kwargs. finish() then reports misuse
 * in Python's own wording. parse_fast reads the vectorcall layout and parse_tuple reads a tuple
 * and a dictionary; both drive the Parser in the same order. Each convert function raises a Python
 * exception through raise or a thrown PyErrorSet when its input does not fit.
 */
#include "args.h"

#include <climits>
#include <cstring>

// The datetime capsule macros keep their table in a static of this file.
#include <datetime.h>

namespace binding {

namespace {

// Joins names as Python's messages do: {a} gives 'a', {a, b} gives 'a' and 'b', and {a, b, c}
// gives 'a', 'b', and 'c', the comma being added only for three or more.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ",";
      out += (i + 1 == names.size()) ? " and " : " ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

// Used to put a type's name into an error message.
std::string utf8_of_str(PyObject* obj) {
  return utf8(Owned::checked(PyObject_Str(obj)).get());
}

}  // namespace

// Fills an Args from positional values and keyword (name, value) pairs.
class Parser {
 public:
  // required_ counts the parameters without kOptional; only the too-many-positionals message uses
  // it.
  Parser(const char* full_name, std::span<const Param> params, bool var_keywords)
      : full_name_(full_name), params_(params), var_keywords_(var_keywords),
        out_(params) {
    for (const Param& p : params) {
      if (!(p.flags & kOptional)) ++required_;
    }
  }

  // With n = 3 parameters, 1 of them required, and m = 4 values, this raises "f takes from 1 to 3
  // positional arguments but 4 were given"; when all are required it says "takes 3".
  void positional(PyObject* const* values, Py_ssize_t count) {
    std::size_t n = params_.size();
    std::size_t m = static_cast<std::size_t>(count);
    if (m > n) {
      std::string text = full_name_;
      if (required_ == n) {
        text += " takes " + std::to_string(n);
      } else {
        text += " takes from " + std::to_string(required_) + " to " +
                std::to_string(n);
      }
      text += " positional arguments but " + std::to_string(m) +
              (m == 1 ? " was" : " were") + " given";
      raise(PyExc_TypeError, text);
    }
    for (std::size_t i = 0; i < m; ++i) {
      out_.slots_[i] = Owned::borrow(values[i]);
    }
  }

  // A key that is not a str skips the name search and is handled like an unknown keyword. A
  // positional-only name is collected rather than raised, so that finish() can list all such names
  // in one message.
  void keyword(PyObject* key, PyObject* value) {
    if (PyUnicode_Check(key)) {
      for (std::size_t i = 0; i < params_.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, params_[i].name) != 0) continue;
        if (params_[i].flags & kPositionalOnly) {
          // Python's own rule: with **kwargs the keyword lands there.
          if (var_keywords_) break;
          positional_only_.emplace_back(params_[i].name);
          return;
        }
        // The slot was filled by a positional value or by an earlier keyword.
        if (out_.slots_[i]) {
          raise(PyExc_TypeError, std::string(full_name_) +
                                     " got multiple values for argument '" +
                                     params_[i].name + "'");
        }
        out_.slots_[i] = Owned::borrow(value);
        return;
      }
    }
    // Reached when no parameter matched the key, or when a positional-only name met a callee that
    // takes **kwargs.
    if (!var_keywords_) {
      // %S: a key that cannot be encoded still gets its message.
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'",
                   full_name_, key);
      throw_pending();
    }
    // The dictionary is made on the first extra keyword, so kwargs_ stays empty when there is
    // none.
    if (!out_.kwargs_) out_.kwargs_ = Owned::checked(PyDict_New());
    if (PyDict_SetItem(out_.kwargs_.get(), key, value) < 0) throw_pending();
  }

  // Misplaced positional-only names are reported before missing ones. Missing names come in
  // parameter order: two gives "f missing 2 required positional arguments: 'a' and 'b'".
  Args finish() {
    if (!positional_only_.empty()) {
      raise(PyExc_TypeError,
            std::string(full_name_) +
                " got some positional-only arguments passed as keyword "
                "arguments: " +
                quoted_list(positional_only_));
    }
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < params_.size(); ++i) {
      if (!(params_[i].flags & kOptional) && !out_.slots_[i]) {
        missing.emplace_back(params_[i].name);
      }
    }
    if (!missing.empty()) {
      raise(PyExc_TypeError,
            std::string(full_name_) + " missing " +
                std::to_string(missing.size()) + " required positional " +
                (missing.size() == 1 ? "argument" : "arguments") + ": " +
                quoted_list(missing));
    }
    return std::move(out_);
  }

 private:
  const char* full_name_;
  std::span<const Param> params_;
  bool var_keywords_;
  std::size_t required_ = 0;
  std::vector<std::string> positional_only_;
  Args out_;
};

Args parse_fast(const char* full_name, std::span<const Param> params,
                const FastArgs& in, bool var_keywords) {
  Parser parser(full_name, params, var_keywords);
  // PyVectorcall_NARGS drops the flag bit carried in nargs. Keyword values follow the positional
  // ones in in.args, so the value for kwnames[i] sits at args[nargs + i].
  Py_ssize_t nargs = PyVectorcall_NARGS(in.nargs);
  parser.positional(in.args, nargs);
  if (in.kwnames != nullptr) {
    Py_ssize_t count = PyTuple_GET_SIZE(in.kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
      parser.keyword(PyTuple_GET_ITEM(in.kwnames, i), in.args[nargs + i]);
    }
  }
  return parser.finish();
}

Args parse_tuple(const char* full_name, std::span<const Param> params,
                 PyObject* args, PyObject* kwargs, bool var_keywords) {
  Parser parser(full_name, params, var_keywords);
  // The address of item 0 is the start of the tuple's item array, which positional() reads as a
  // plain array.
  parser.positional(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args));
  if (kwargs != nullptr) {
    // The dictionary is the interpreter's own copy of the caller's keywords;
    // hold it in case a key's comparison runs Python code.
    Owned hold = Owned::borrow(kwargs);
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) parser.keyword(key, value);
  }
  return parser.finish();
}

// SECTION: conversions

namespace {

constexpr const char kOutOfRange[] =
    "out of range integral type conversion attempted";

// A signed 32-bit value through __index__, with the interpreter's overflow
// error beyond that range.
std::int32_t index_to_int32(PyObject* obj) {
#if PY_VERSION_HEX >= 0x030D0000
  // From 3.13 PyLong_AsInt checks the C int range itself; before that the long, which may be 64
  // bits, is checked against the 32-bit range by hand.
  int value = PyLong_AsInt(obj);
  if (value == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return value;
#else
  long value = PyLong_AsLong(obj);
  if (value == -1 && PyErr_Occurred()) throw PyErrorSet{};
  if (value < INT32_MIN || value > INT32_MAX) {
    raise(PyExc_OverflowError, "Python int too large to convert to C int");
  }
  return static_cast<std::int32_t>(value);
#endif
}

}  // namespace

// An int is read directly and any other object through __index__. Negative values fail inside
// PyLong_AsUnsignedLongLong; all-ones is also a valid result, so only a set error marks a failure.
// 2**32 passes that step and is refused by the UINT32_MAX test.
std::uint32_t Row::convert(PyObject* obj) {
  unsigned long long value = 0;
  if (PyLong_Check(obj)) {
    value = PyLong_AsUnsignedLongLong(obj);
  } else {
    Owned index = Owned::checked(PyNumber_Index(obj));
    value = PyLong_AsUnsignedLongLong(index.get());
  }
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    throw PyErrorSet{};
  }
  if (value > UINT32_MAX) raise(PyExc_OverflowError, kOutOfRange);
  return static_cast<std::uint32_t>(value);
}

// Values outside 32 bits fail in index_to_int32 with the interpreter's message; -1 or 65536 fail
// here with kOutOfRange.
std::uint16_t Column::convert(PyObject* obj) {
  std::int32_t value = index_to_int32(obj);
  if (value < 0 || value > UINT16_MAX) raise(PyExc_OverflowError, kOutOfRange);
  return static_cast<std::uint16_t>(value);
}

std::int32_t Int32::convert(PyObject* obj) { return index_to_int32(obj); }

double Float::convert(PyObject* obj) {
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
  return value;
}

namespace {

bool is_bool_name(const char* name) {
  return std::strcmp(name, "bool_") == 0 || std::strcmp(name, "bool") == 0;
}

// numpy's bool scalar: class "bool_" (numpy 1) or "bool" (numpy 2) of the
// module "numpy". Looked up by name so numpy need not be imported. numpy's
// own class is static and carries the dotted name; a heap class keeps its
// module in __module__.
bool is_numpy_bool(PyTypeObject* type) {
  // numpy's static class carries the dotted name; a heap class has a bare name, and its module has
  // to be read from __module__.
  const char* full = type->tp_name;
  if (std::strcmp(full, "numpy.bool_") == 0 ||
      std::strcmp(full, "numpy.bool") == 0) {
    return true;
  }
  if (!(PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) || !is_bool_name(full)) {
    return false;
  }
  Owned module = Owned::steal(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();  // no module: not numpy's
    return false;
  }
  return PyUnicode_Check(module.get()) &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

}  // namespace

// True and False are matched by identity. Every other object must be numpy's bool, so an int such
// as 1 is refused.
bool Bool::convert(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  PyTypeObject* type = Py_TYPE(obj);
  if (!is_numpy_bool(type)) raise_cast_error(obj, "bool");
  PyNumberMethods* number = type->tp_as_number;
  if (number == nullptr || number->nb_bool == nullptr) {
    std::string text = "object of type '" +
                       utf8_of_str(reinterpret_cast<PyObject*>(type)) +
                       "' does not define a '__bool__' conversion";
    raise(PyExc_TypeError, text);
  }
  // A negative nb_bool result means the call set an error.
  int truth = number->nb_bool(obj);
  if (truth < 0) throw_pending();
  return truth != 0;
}

std::string Text::convert(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_cast_error(obj, "str");
  return utf8(obj);
}

workbook::DateTime NaiveDateTime::convert(PyObject* obj) {
  // The capsule table is loaded on the first call and stays set for later ones.
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
      PyErr_Clear();
      throw Panic("importing the datetime C interface (datetime.datetime_CAPI) failed");
    }
  }
  if (!PyDateTime_Check(obj)) raise_cast_error(obj, "datetime");
  if (PyDateTime_DATE_GET_TZINFO(obj) != Py_None) {
    raise(PyExc_TypeError, "expected a datetime without tzinfo");
  }
  workbook::DateTime out;
  out.year = PyDateTime_GET_YEAR(obj);
  out.month = static_cast<std::uint8_t>(PyDateTime_GET_MONTH(obj));
  out.day = static_cast<std::uint8_t>(PyDateTime_GET_DAY(obj));
  out.hour = static_cast<std::uint8_t>(PyDateTime_DATE_GET_HOUR(obj));
  out.minute = static_cast<std::uint8_t>(PyDateTime_DATE_GET_MINUTE(obj));
  out.second = static_cast<std::uint8_t>(PyDateTime_DATE_GET_SECOND(obj));
  // Microseconds become nanoseconds: 123456 gives 123456000, below 1e9, so a leap second is never
  // produced.
  out.nanosecond =
      static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(obj)) * 1000u;
  // The fields are checked against the workbook's own date and time rules before the value is
  // returned.
  if (!workbook::is_valid_date(out.year, out.month, out.day)) {
    raise(PyExc_ValueError, "invalid or out-of-range date");
  }
  if (!workbook::is_valid_time(out.hour, out.minute, out.second,
                               out.nanosecond)) {
    raise(PyExc_ValueError, "invalid or out-of-range time");
  }
  return out;
}

// Returns obj itself; no reference count is changed here.
PyObject* List::convert(PyObject* obj) {
  if (!PyList_Check(obj)) raise_cast_error(obj, "list");
  return obj;
}

}  // namespace binding
