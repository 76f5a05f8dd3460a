/*
 * Maps the exception a guard just caught to a Python error: a pending error stays, bad_alloc
 * becomes MemoryError, anything else becomes the panic exception.
 */
#include "guard.h"

#include <exception>
#include <new>

namespace binding {

void set_error_from_current_exception() noexcept {
  try {
    // Needs an active exception to rethrow, so it must be called only from inside a catch block.
    throw;
  } catch (const PyErrorSet&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, kNoneSet);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    try {
      set_panic(e.what());
    } catch (...) {
      PyErr_NoMemory();
    }
  } catch (...) {
    try {
      set_panic("unknown native failure");
    } catch (...) {
      PyErr_NoMemory();
    }
  }
}

}  // namespace binding
