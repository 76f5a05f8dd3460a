// ForkPass: marks work that fork() must not cut in two.
//
// A child process has only the thread that called fork(). Had another thread
// been inside work that holds a lock (taking a sheet's text column, a regular
// expression's JIT compile, whose allocator keeps a lock of its own), the
// child would inherit that lock held by a thread that does not exist there,
// and its first use of the same object would wait for ever. Such work runs
// inside a ForkPass: fork() waits (in a pthread_atfork handler) until no pass
// is open, and no pass opens until the fork is done, so a child starts with
// every lock such work takes released. Passes never wait for one another.
//
// Safe for use from any thread.
//
// REQUIRES of the work inside a pass: it does not fork, does not wait for a
// thread that may be forking (such as one holding the interpreter lock), and
// takes no lock that another pthread_atfork handler holds across a fork (the
// cell pool's).
//
//   {
//     ForkPass pass;
//     std::lock_guard<std::mutex> lock(build_mutex);
//     build();
//   }
#ifndef QUORVEL_WORKBOOK_FORK_GATE_H_
#define QUORVEL_WORKBOOK_FORK_GATE_H_

namespace workbook {

class ForkPass {
 public:
  ForkPass();
  ~ForkPass();
  ForkPass(const ForkPass&) = delete;
  ForkPass& operator=(const ForkPass&) = delete;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_FORK_GATE_H_
