// The functions of the submodule readable: create_finder and the fifteen
// find_* functions over a caller's list of cells.
#ifndef QUORVEL_BINDING_READABLE_FUNCTIONS_H_
#define QUORVEL_BINDING_READABLE_FUNCTIONS_H_

#include <vector>

#include "errors.h"

namespace binding {

// create_finder (structs/readable/finder.cc).
extern PyMethodDef kCreateFinderDef;

// create_finder and the fifteen find_* functions, in the order they are
// added to the submodule.
const std::vector<PyMethodDef*>& readable_function_defs();

}  // namespace binding

#endif  // QUORVEL_BINDING_READABLE_FUNCTIONS_H_
