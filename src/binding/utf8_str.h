// A str from UTF-8 text in one allocation of its final kind: the length and
// the widest character are known from a tally of the text's bytes (the JSON
// writer keeps one), and the text is decoded straight into the new str. The
// interpreter's own decoder starts narrow and widens (a copy) at the first
// wider character; a large text (the JSON of a book) is spared that.
//
//   Owned s = Owned::steal(str_from_utf8("Stra\xc3\x9f" "e", 1, 0xC3));
//
// Needs the interpreter lock.
#ifndef QUORVEL_BINDING_UTF8_STR_H_
#define QUORVEL_BINDING_UTF8_STR_H_

#include <cstddef>
#include <string_view>

#include "makers.h"

namespace binding {

// The same str as make_str(text), and the same failure (text that is not
// valid UTF-8 goes to make_str itself), for a text whose count of
// continuation bytes (0x80 to 0xBF) and largest byte from 0xC0 on (0 when
// none) are known.
PyObject* str_from_utf8(std::string_view text, std::size_t continuations,
                        unsigned widest_lead);

}  // namespace binding

#endif  // QUORVEL_BINDING_UTF8_STR_H_
