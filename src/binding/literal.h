// A string literal usable as a template argument, so that a member shared by
// two classes can join its class's prefix and its own name into the full
// name of parser messages at compile time:
//
//   join(Literal("Sheet."), Literal("find_cell_by_str()")).text
//       -> "Sheet.find_cell_by_str()"
#ifndef QUORVEL_BINDING_LITERAL_H_
#define QUORVEL_BINDING_LITERAL_H_

#include <algorithm>
#include <cstddef>

namespace binding {

template <std::size_t N>
struct Literal {
  char text[N] = {};
  constexpr Literal() = default;
  constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <std::size_t A, std::size_t B>
constexpr Literal<A + B - 1> join(const Literal<A>& a, const Literal<B>& b) {
  Literal<A + B - 1> out;
  std::copy_n(a.text, A - 1, out.text);
  std::copy_n(b.text, B, out.text + (A - 1));
  return out;
}

}  // namespace binding

#endif  // QUORVEL_BINDING_LITERAL_H_
