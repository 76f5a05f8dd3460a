#include "allow_threads.h"

#include <unistd.h>

#include "guard.h"

namespace binding {

AllowThreads::~AllowThreads() {
#if defined(__GLIBCXX__)
  try {
    PyEval_RestoreThread(state_);
  } catch (const ThreadEnd&) {
    // Never leaves the handler, so the unwind is neither finished nor
    // dropped; the process's exit ends the thread.
    for (;;) pause();
  }
#else
  // libc++ names no type for the forced unwind.
  PyEval_RestoreThread(state_);
#endif
}

}  // namespace binding
