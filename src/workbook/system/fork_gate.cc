#include "workbook/system/fork_gate.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace workbook {
namespace {

// The fork gate. Plain POSIX primitives: the child remakes the condition,
// which the C++ wrapper does not allow.
pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
std::size_t g_open = 0;   // passes open; guarded by g_mu
bool g_forking = false;   // a fork waits; guarded by g_mu

// Waits for the open passes to close and keeps the gate's lock across the
// fork, so that no pass opens meanwhile.
void close_gate() {
  pthread_mutex_lock(&g_mu);
  g_forking = true;
  while (g_open != 0) pthread_cond_wait(&g_changed, &g_mu);
}

void open_gate_in_parent() {
  g_forking = false;
  pthread_cond_broadcast(&g_changed);
  pthread_mutex_unlock(&g_mu);
}

// The child's only thread holds the lock (a plain mutex, which its holder
// may release in the child as in the parent). Threads that were waiting on
// the condition do not exist there: it is made anew.
void open_gate_in_child() {
  g_forking = false;
  g_open = 0;
  pthread_cond_init(&g_changed, nullptr);
  pthread_mutex_unlock(&g_mu);
}

}  // namespace

// The listed locks: a list that only grows, pushed at its head without a
// lock of its own (a listing thread holds the lock it lists, and a lock
// beside it would be one more to order against a fork).
struct ForkHeldLocks {
  static inline std::atomic<ForkHeldLock*> head{nullptr};
  // The list as it was when the forking thread took the locks; a lock
  // listed during the fork is not released by it. Guarded by the gate's
  // lock, which the forking thread holds from before take_all until after
  // release_all (the gate is the table's first hook).
  static inline ForkHeldLock* taken = nullptr;

  static void push(ForkHeldLock* lock) {
    ForkHeldLock* first = head.load(std::memory_order_relaxed);
    do {
      lock->next_ = first;
    } while (!head.compare_exchange_weak(first, lock,
                                         std::memory_order_release,
                                         std::memory_order_relaxed));
  }
  static void take_all() {
    taken = head.load(std::memory_order_acquire);
    for (ForkHeldLock* l = taken; l != nullptr; l = l->next_) l->mu_->lock();
  }
  static void release_all() {
    for (ForkHeldLock* l = taken; l != nullptr; l = l->next_) {
      l->mu_->unlock();
    }
  }
};

namespace {

// One hook: what runs in the forking thread before the fork, and after it
// in the parent and in the child (nullptr: nothing).
struct ForkHook {
  void (*before)();
  void (*after_in_parent)();
  void (*after_in_child)();
};

// Before a fork in this order, after it in the reverse order (fork_gate.h
// says why).
constexpr ForkHook kHooks[] = {
    {close_gate, open_gate_in_parent, open_gate_in_child},
    {ForkHeldLocks::take_all, ForkHeldLocks::release_all,
     ForkHeldLocks::release_all},
    {nullptr, nullptr, pool::internal::after_fork_in_child},
};
constexpr std::size_t kHookCount = sizeof(kHooks) / sizeof(kHooks[0]);

void before_fork() {
  for (const ForkHook& h : kHooks) {
    if (h.before != nullptr) h.before();
  }
}

void after_fork_in_parent() {
  for (std::size_t i = kHookCount; i-- > 0;) {
    if (kHooks[i].after_in_parent != nullptr) kHooks[i].after_in_parent();
  }
}

void after_fork_in_child() {
  for (std::size_t i = kHookCount; i-- > 0;) {
    if (kHooks[i].after_in_child != nullptr) kHooks[i].after_in_child();
  }
}

std::mutex g_install_mu;
std::atomic<bool> g_installed{false};

// Installed when the library is loaded, before any pass can open or the
// worker pool be begun.
const bool g_installed_at_load = install_fork_hooks();

}  // namespace

bool install_fork_hooks() {
  if (g_installed.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(g_install_mu);
  if (!g_installed.load(std::memory_order_relaxed) &&
      pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) ==
          0) {
    g_installed.store(true, std::memory_order_release);
  }
  return g_installed.load(std::memory_order_relaxed);
}

bool ForkHeldLock::enlist() {
  if (!listed_) {
    ForkHeldLocks::push(this);
    listed_ = true;
  }
  return install_fork_hooks();
}

ForkPass::ForkPass() {
  (void)g_installed_at_load;
  pthread_mutex_lock(&g_mu);
  while (g_forking) pthread_cond_wait(&g_changed, &g_mu);
  ++g_open;
  pthread_mutex_unlock(&g_mu);
}

ForkPass::~ForkPass() {
  pthread_mutex_lock(&g_mu);
  if (--g_open == 0 && g_forking) pthread_cond_broadcast(&g_changed);
  pthread_mutex_unlock(&g_mu);
}

}  // namespace workbook
