// A str from UTF-8 text in one allocation of its final kind: a scan finds the
// length and the widest character, then the text is decoded straight into
// the new str. The interpreter's own decoder starts narrow and widens (a
// copy) at the first wider character; a large text (the JSON of a book) is
// spared that.
//
//   Owned s = Owned::steal(str_from_utf8("Stra\xc3\x9f" "e"));  // "Straße"
//
// Needs the interpreter lock.
#ifndef QUORVEL_BINDING_UTF8_STR_H_
#define QUORVEL_BINDING_UTF8_STR_H_

#include <string_view>

#include "binding/makers.h"

namespace binding {

// The same str as make_str(text), and the same failure: text that is not
// valid UTF-8 goes to make_str itself.
PyObject* str_from_utf8(std::string_view text);

}  // namespace binding

#endif  // QUORVEL_BINDING_UTF8_STR_H_
