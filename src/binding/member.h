// One declaration per Python member. A Decl names the member and lists its
// parameters; the parser's full name for messages, the method table entry
// and the text signature that inspect.signature reads are all made from it
// at compile time, so they cannot drift apart:
//
//   constexpr Decl kAddSheet{"add_sheet", {{"name"},
//                            {"sheet_state", kOptional, "\"visible\""}}};
//   method<PyBook, kAddSheet, add_sheet>()
//       -> {"add_sheet", entry, flags,
//           "add_sheet($self, name, sheet_state=\"visible\")\n--\n\n"}
//   full_name<PyBook, kAddSheet>() -> "Book.add_sheet()"
//
// The texts live in static constant arrays: the interpreter may keep
// pointing at them.
#ifndef QUORVEL_BINDING_MEMBER_H_
#define QUORVEL_BINDING_MEMBER_H_

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

#include "binding/args.h"

namespace binding {

// SECTION: the declaration

struct Decl {
  // The parameters, in order; more than kMaxParams does not compile.
  struct Params {
    std::array<Param, kMaxParams> items{};
    std::size_t size = 0;
    constexpr Params() = default;
    constexpr Params(std::initializer_list<Param> list) {
      for (const Param& p : list) items[size++] = p;
    }
  };

  const char* name;
  Params params = {};
  bool var_keywords = false;  // the list ends in **kwargs
  const char* doc = "";       // the text after the signature

  constexpr std::span<const Param> param_span() const {
    return {params.items.data(), params.size};
  }
  // Neither parameters nor **kwargs: the interpreter refuses any argument.
  constexpr bool no_args() const { return params.size == 0 && !var_keywords; }
};

// The same parameters under another name.
constexpr Decl renamed(const Decl& decl, const char* name) {
  Decl out = decl;
  out.name = name;
  return out;
}

// SECTION: texts made at compile time

// Counts (out == nullptr) or writes the characters it is given.
class TextWriter {
 public:
  constexpr explicit TextWriter(char* out) : out_(out) {}
  constexpr void put(const char* text) {
    for (; *text != '\0'; ++text) {
      if (out_ != nullptr) out_[size_] = *text;
      ++size_;
    }
  }
  constexpr std::size_t size() const { return size_; }

 private:
  char* out_;
  std::size_t size_ = 0;
};

// The text Writer::write puts, as a static NUL-terminated array.
template <typename Writer>
struct StaticText {
  static constexpr std::size_t kSize = [] {
    TextWriter counter(nullptr);
    Writer::write(counter);
    return counter.size();
  }();
  static constexpr std::array<char, kSize + 1> kChars = [] {
    std::array<char, kSize + 1> chars{};
    TextWriter writer(chars.data());
    Writer::write(writer);
    return chars;
  }();
};

template <typename Writer>
constexpr const char* static_text() {
  return StaticText<Writer>::kChars.data();
}

// "name(" [$self] parameters ["/"] ["**kwargs"] ")\n--\n\n" doc, the
// parameters joined by ", ", an optional one with its default.
constexpr void write_signature(TextWriter& w, const char* name,
                               const Decl& decl, bool bound) {
  w.put(name);
  w.put("(");
  bool first = true;
  auto next = [&](const char* part) {
    if (!first) w.put(", ");
    first = false;
    w.put(part);
  };
  if (bound) next("$self");
  bool slash_due = false;
  for (const Param& p : decl.param_span()) {
    if (slash_due && !(p.flags & kPositionalOnly)) {
      next("/");
      slash_due = false;
    }
    next(p.name);
    if (p.flags & kOptional) {
      w.put("=");
      w.put(p.fallback);
    }
    slash_due = (p.flags & kPositionalOnly) != 0;
  }
  if (slash_due) next("/");
  if (decl.var_keywords) next("**kwargs");
  w.put(")\n--\n\n");
  w.put(decl.doc);
}

// What owns a member: a class (Obj::kName) or the module (no prefix).
struct ModuleLevel {
  static constexpr const char* kName = nullptr;
};

template <typename Owner, const Decl& D>
struct FullNameText {
  static constexpr void write(TextWriter& w) {
    // A type test, not a pointer test: compilers that check pointers at run
    // time (-fsanitize=undefined) cannot compare one in a constant.
    if constexpr (!std::is_same_v<Owner, ModuleLevel>) {
      w.put(Owner::kName);
      w.put(".");
    }
    w.put(D.name);
    w.put("()");
  }
};

// "Sheet.cell()", or "create_finder()" for a module function: the name the
// parser's messages give.
template <typename Owner, const Decl& D>
constexpr const char* full_name() {
  return static_text<FullNameText<Owner, D>>();
}

// The member's own signature: "cell($self, row, col, value=None)\n--\n\n".
template <const Decl& D, bool kBound>
struct SignatureText {
  static constexpr void write(TextWriter& w) {
    write_signature(w, D.name, D, kBound);
  }
};

// A class's docstring from its constructor: "Finder(sheets)\n--\n\n".
template <typename Obj, const Decl& D>
struct ClassDocText {
  static constexpr void write(TextWriter& w) {
    write_signature(w, Obj::kName, D, false);
  }
};

// Parses a call of the member D of Owner: the step every adapter of types.h
// takes first. An entry of its own (say, a fast path for plain positional
// calls) falls back on it for every other call.
template <typename Owner, const Decl& D>
Args parse(const FastArgs& in) {
  return parse_fast(full_name<Owner, D>(), D.param_span(), in, D.var_keywords);
}

// SECTION: examples, checked by the compiler

namespace member_examples {

inline constexpr Decl kHook{
    "hook", {{"sheets", kPositionalOnly}, {"state", kOptional}}, true};
static_assert(std::string_view(static_text<SignatureText<kHook, true>>()) ==
              "hook($self, sheets, /, state=None, **kwargs)\n--\n\n");
static_assert(std::string_view(full_name<ModuleLevel, kHook>()) == "hook()");

}  // namespace member_examples

}  // namespace binding

#endif  // QUORVEL_BINDING_MEMBER_H_
