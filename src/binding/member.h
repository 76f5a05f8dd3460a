// One declaration per Python member. A Member names the member, lists its
// parameters with the kind each converts by (args.h) and its default, and
// says how the member borrows its object (borrow.h). From it are made, at
// compile time, the parser's full name for messages, the method table entry
// and the text signature that inspect.signature reads, and at run time the
// typed arguments the member's body receives:
//
//   constexpr Member<Borrow::kShared, Text, Defaulted<Text, VisibleState>>
//       kAddSheet{"add_sheet", {"name", "sheet_state"}};
//   PyObject* add_sheet(PyBook* self, std::string name, std::string state);
//
//   method<PyBook, kAddSheet, add_sheet>()
//       -> {"add_sheet", entry, flags,
//           "add_sheet($self, name, sheet_state=\"visible\")\n--\n\n"}
//   full_name<PyBook, kAddSheet>() -> "Book.add_sheet()"
//
// The entry (entries.h) parses the call, checks self, takes the borrow,
// converts the arguments in parameter order and calls the body with them.
//
// The texts live in static constant arrays: the interpreter may keep
// pointing at them.
#ifndef QUORVEL_BINDING_MEMBER_H_
#define QUORVEL_BINDING_MEMBER_H_

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "args.h"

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

// SECTION: parameter kinds
//
// A parameter kind says how one argument becomes the body's typed argument:
// its C++ type, whether it may be left out (kFlags), its default as Python
// text for the signature (kFallback), and take(name, obj), which converts
// obj (nullptr when left out) and names the parameter in a failed
// conversion's TypeError. A plain conversion kind of args.h (Row, Text, ...)
// stands for Required<Kind>.

// Must be given; converted by Kind.
template <typename Kind>
struct Required {
  using type = typename Kind::type;
  static constexpr unsigned kFlags = kRequired;
  static constexpr const char* kFallback = "None";
  static type take(const char* name, PyObject* obj) {
    return convert_arg<Kind>(name, obj);
  }
};

// As Required, and not by keyword.
template <typename Kind>
struct PositionalOnly : Required<Kind> {
  static constexpr unsigned kFlags = kPositionalOnly;
};

// May be left out (default None): left out or None gives nullopt.
template <typename Kind>
struct Optional {
  using type = std::optional<typename Kind::type>;
  static constexpr unsigned kFlags = kOptional;
  static constexpr const char* kFallback = "None";
  static type take(const char* name, PyObject* obj) {
    if (obj == nullptr || obj == Py_None) return std::nullopt;
    return convert_arg<Kind>(name, obj);
  }
};

// May be left out: Default::value() then, whose Python text is
// Default::kText (TextDefault, below, for a text); a given argument (None
// too) is converted by Kind.
template <typename Kind, typename Default>
struct Defaulted {
  using type = typename Kind::type;
  static constexpr unsigned kFlags = kOptional;
  static constexpr const char* kFallback = Default::kText;
  static type take(const char* name, PyObject* obj) {
    if (obj == nullptr) return Default::value();
    return convert_arg<Kind>(name, obj);
  }
};

template <typename K>
concept ParameterKind = requires(PyObject* obj) {
  { K::take("", obj) };
  K::kFlags;
};

template <typename K>
struct AsParameter {
  using type = Required<K>;
};
template <ParameterKind K>
struct AsParameter<K> {
  using type = K;
};

// SECTION: the typed declaration

// How an entry borrows the member's object (borrow.h) for the conversion of
// its arguments and the body: not at all, shared, or exclusively (when no
// other member of the object may run while a conversion calls back into
// Python).
enum class Borrow { kNone, kShared, kExclusive };

template <Borrow B, typename... Kinds>
struct Member : Decl {
  static constexpr Borrow kBorrow = B;
  using Parameters = std::tuple<typename AsParameter<Kinds>::type...>;
  static constexpr std::size_t kCount = sizeof...(Kinds);

  constexpr Member(const char* member_name,
                   [[maybe_unused]] std::array<const char*, kCount> names = {},
                   bool takes_var_keywords = false, const char* text = "")
      : Decl{member_name, {}, takes_var_keywords, text} {
    static_assert(kCount <= kMaxParams, "too many parameters");
    [[maybe_unused]] std::size_t i = 0;
    ((params.items[i] = Param{names[i], AsParameter<Kinds>::type::kFlags,
                              AsParameter<Kinds>::type::kFallback},
      ++i),
     ...);
    params.size = kCount;
  }
};

// The same member under another name.
template <Borrow B, typename... Kinds>
constexpr Member<B, Kinds...> renamed(const Member<B, Kinds...>& member,
                                      const char* name) {
  Member<B, Kinds...> out = member;
  out.name = name;
  return out;
}

// The typed arguments of a call of M, converted in parameter order from
// in.object(i) (nullptr: left out).
template <const auto& M, typename Source, std::size_t... I>
auto take_arguments(const Source& in, std::index_sequence<I...>) {
  using Parameters = typename std::remove_cvref_t<decltype(M)>::Parameters;
  // A braced list converts its items in order.
  return std::tuple<typename std::tuple_element_t<I, Parameters>::type...>{
      std::tuple_element_t<I, Parameters>::take(M.params.items[I].name,
                                                in.object(I))...};
}

template <const auto& M, typename Source>
auto take_arguments(const Source& in) {
  return take_arguments<M>(
      in, std::make_index_sequence<std::remove_cvref_t<decltype(M)>::kCount>());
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

template <typename Owner, const auto& D>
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
template <typename Owner, const auto& D>
constexpr const char* full_name() {
  return static_text<FullNameText<Owner, D>>();
}

// The member's own signature: "cell($self, row, col, value=None)\n--\n\n".
template <const auto& D, bool kBound>
struct SignatureText {
  static constexpr void write(TextWriter& w) {
    write_signature(w, D.name, D, kBound);
  }
};

// The default of a text parameter: the text kValue, shown in the signature
// in double quotes.
template <const char* kValue>
struct TextDefault {
  struct Quoted {
    static constexpr void write(TextWriter& w) {
      w.put("\"");
      w.put(kValue);
      w.put("\"");
    }
  };
  static constexpr const char* kText = static_text<Quoted>();
  static std::string value() { return kValue; }
};

// A class's docstring from its constructor: "Finder(sheets)\n--\n\n".
template <typename Obj, const auto& D>
struct ClassDocText {
  static constexpr void write(TextWriter& w) {
    write_signature(w, Obj::kName, D, false);
  }
};

// Parses a call of the member D of Owner: the step every entry of entries.h
// takes first. An entry of its own (say, a fast path for plain positional
// calls) falls back on it for every other call.
template <typename Owner, const auto& D>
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

inline constexpr Member<Borrow::kShared, Row, Optional<Column>> kTyped{
    "typed", {"row", "col"}};
static_assert(std::string_view(static_text<SignatureText<kTyped, true>>()) ==
              "typed($self, row, col=None)\n--\n\n");
static_assert(std::is_same_v<decltype(kTyped)::Parameters,
                             std::tuple<Required<Row>, Optional<Column>>>);

}  // namespace member_examples

}  // namespace binding

#endif  // QUORVEL_BINDING_MEMBER_H_
