// Argument parsing and the conversion kinds, shared by every member and
// function.
//
// parse_fast (parse_tuple, for a constructor) sorts a call's arguments into
// one slot per parameter; a member's declaration (member.h) names the
// parameters and the kind each converts by, and its entry converts the
// slots in parameter order before the body runs:
//
//   constexpr Param kParams[] = {{"row"}, {"col"}, {"value", kOptional}};
//   Args args = parse_fast("Sheet.cell()", kParams, in);
//   args.object(2)  -> the value given, or nullptr when left out
//   convert_arg<Row>("row", args.object(0))  -> std::uint32_t
//
// A kind is a struct with a value type and a static convert(PyObject*) that
// throws PyErrorSet; convert_arg applies the argument-name prefix rule to a
// failed conversion (prefix_argument_error in errors.h).
//
// Parser messages (all TypeError), checked in this order: too many
// positional arguments; each keyword in the caller's order (unknown name,
// name given twice); positional-only parameters given by keyword; missing
// required parameters.
#ifndef QUORVEL_BINDING_ARGS_H_
#define QUORVEL_BINDING_ARGS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors.h"
#include "owned.h"
#include "workbook/value.h"

namespace binding {

// SECTION: parameters

enum ParamFlags : unsigned {
  kRequired = 0,
  kOptional = 1,        // may be left out
  kPositionalOnly = 2,  // may not be given by keyword
};

struct Param {
  const char* name;
  unsigned flags = kRequired;
  const char* fallback = "None";  // an optional one's default, as Python text
};

// The longest parameter list of any member.
inline constexpr std::size_t kMaxParams = 8;

// What the interpreter hands a METH_FASTCALL | METH_KEYWORDS entry.
struct FastArgs {
  PyObject* const* args;
  Py_ssize_t nargs;
  PyObject* kwnames;
};

// The parsed call: one slot per parameter (empty when left out), and the
// keywords that match no parameter when the signature takes **kwargs.
class Args {
 public:
  explicit Args(std::span<const Param> params) : params_(params) {
    if (params.size() > kMaxParams) throw Panic("too many parameters");
  }

  // The argument itself (borrowed from this object), or nullptr.
  PyObject* object(std::size_t i) const { return slots_[i].get(); }
  // The **kwargs dictionary (borrowed), or nullptr when none was collected.
  PyObject* kwargs() const { return kwargs_.get(); }

 private:
  friend Args parse_fast(const char*, std::span<const Param>, const FastArgs&,
                         bool);
  friend Args parse_tuple(const char*, std::span<const Param>, PyObject*,
                          PyObject*, bool);
  friend class Parser;

  std::span<const Param> params_;
  std::array<Owned, kMaxParams> slots_;
  Owned kwargs_;
};

// full_name is the name the messages give, e.g. "Book.add_sheet()".
// var_keywords: the parameter list ends in **kwargs.
Args parse_fast(const char* full_name, std::span<const Param> params,
                const FastArgs& in, bool var_keywords = false);
// The constructor form: a tuple and a dict (or nullptr).
Args parse_tuple(const char* full_name, std::span<const Param> params,
                 PyObject* args, PyObject* kwargs, bool var_keywords = false);

// SECTION: conversion kinds

// Unsigned 32-bit: an int read directly, anything else through __index__.
struct Row {
  using type = std::uint32_t;
  static type convert(PyObject* obj);
};
// Unsigned 16-bit, read through a signed 32-bit value.
struct Column {
  using type = std::uint16_t;
  static type convert(PyObject* obj);
};
// Signed 32-bit through __index__.
struct Int32 {
  using type = std::int32_t;
  static type convert(PyObject* obj);
};
// An exact float directly, anything else through __float__ / __index__.
struct Float {
  using type = double;
  static type convert(PyObject* obj);
};
// Exactly True or False, or a numpy bool scalar.
struct Bool {
  using type = bool;
  static type convert(PyObject* obj);
};
// A str or str subclass, as UTF-8.
struct Text {
  using type = std::string;
  static type convert(PyObject* obj);
};
// A datetime.datetime (or subclass) without tzinfo.
struct NaiveDateTime {
  using type = workbook::DateTime;
  static type convert(PyObject* obj);
};
// A list or list subclass (borrowed).
struct List {
  using type = PyObject*;
  static type convert(PyObject* obj);
};
// Any object (borrowed).
struct Object {
  using type = PyObject*;
  static type convert(PyObject* obj) { return obj; }
};

// Converts one value under an argument name (setters and arguments read
// outside a parameter list).
template <typename Kind>
typename Kind::type convert_arg(const char* name, PyObject* obj) {
  try {
    return Kind::convert(obj);
  } catch (const PyErrorSet&) {
    prefix_argument_error(name);
    throw;
  }
}

}  // namespace binding

#endif  // QUORVEL_BINDING_ARGS_H_
