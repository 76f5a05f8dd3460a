// The library's one place for fork(): the fork gate (ForkPass), the locks
// held across a fork (ForkHeldLock), and the table of every hook the library
// runs around a fork, installed with pthread_atfork once, in a stated order
// (fork_gate.cc).
//
// A child process has only the thread that called fork(). Had another thread
// been inside work that holds a lock, the child would inherit that lock held
// by a thread that does not exist there, and its first use of the same object
// would wait for ever. The hooks, in the order they run before a fork:
//
//   1. the fork gate    waits until no ForkPass is open, keeps new ones shut
//   2. listed locks     every ForkHeldLock (the slab pools' locks) taken
//   3. the worker pool  (nothing before; in the child: runs without workers)
//
// and after it, in parent and child, in the reverse order. The gate comes
// first because work inside a pass may take a listed lock (a cell allocated
// while a column is built); with the lock taken first, the fork would wait
// for a pass that waits for the lock.
//
// Safe for use from any thread.
#ifndef QUORVEL_WORKBOOK_SYSTEM_FORK_GATE_H_
#define QUORVEL_WORKBOOK_SYSTEM_FORK_GATE_H_

#include <mutex>

namespace workbook {

// ForkPass: marks work that fork() must not cut in two.
//
// Work that holds a lock of an object a child may use (taking a sheet's text
// column, a regular expression's JIT compile, whose allocator keeps a lock of
// its own) runs inside a ForkPass: fork() waits until no pass is open, and no
// pass opens until the fork is done, so a child starts with every lock such
// work takes released. Passes never wait for one another.
//
// REQUIRES of the work inside a pass: it does not fork, does not wait for a
// thread that may be forking (such as one holding the interpreter lock), and
// takes no lock that another library's pthread_atfork handler holds across a
// fork (those registered after the library's run before its gate closes).
//
//   {
//     ForkPass pass;
//     std::lock_guard<std::mutex> lock(build_mutex);
//     build();
//   }
class ForkPass {
 public:
  ForkPass();
  ~ForkPass();
  ForkPass(const ForkPass&) = delete;
  ForkPass& operator=(const ForkPass&) = delete;
};

// ForkHeldLock: a mutex held for a few instructions at a time, which fork()
// takes before it forks (after the gate) and releases after, in parent and
// child, as malloc does with its own locks. For locks a pass may take, and
// that are never held while a pass opens.
//
//   static std::mutex mu;
//   static ForkHeldLock held(mu);
//   std::lock_guard<std::mutex> lock(mu);
//   if (!listed) listed = held.enlist();
class ForkHeldLock {
 public:
  explicit constexpr ForkHeldLock(std::mutex& mu) : mu_(&mu) {}
  ForkHeldLock(const ForkHeldLock&) = delete;
  ForkHeldLock& operator=(const ForkHeldLock&) = delete;

  // Puts the lock on the list that forks take (once; later calls leave the
  // list as it is) and installs the fork hooks. Returns whether they are
  // installed: false only when the system had no room for them, and then a
  // later call tries again.
  // REQUIRES: the mutex is held, so that no two calls for one lock overlap.
  bool enlist();

 private:
  friend struct ForkHeldLocks;

  std::mutex* const mu_;
  ForkHeldLock* next_ = nullptr;  // set before the lock is listed
  bool listed_ = false;           // guarded by *mu_
};

// Installs the hook table with pthread_atfork, once per process; true once
// installed. The library calls it when it is loaded and each hook's owner
// before it first needs its hook; a failure (no room) is tried again.
bool install_fork_hooks();

namespace pool::internal {
// Hook 3 after a fork, in the child; defined in pool.cc with its state.
void after_fork_in_child();
}  // namespace pool::internal

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SYSTEM_FORK_GATE_H_
