#include "workbook/fork_gate.h"

#include <pthread.h>

#include <cstddef>

namespace workbook {
namespace {

// Plain POSIX primitives: the child remakes the condition, which the C++
// wrapper does not allow.
pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
std::size_t g_open = 0;   // passes open; guarded by g_mu
bool g_forking = false;   // a fork waits; guarded by g_mu

// Waits for the open passes to close and keeps the gate's lock across the
// fork, so that no pass opens meanwhile.
void before_fork() {
  pthread_mutex_lock(&g_mu);
  g_forking = true;
  while (g_open != 0) pthread_cond_wait(&g_changed, &g_mu);
}

void after_fork_in_parent() {
  g_forking = false;
  pthread_cond_broadcast(&g_changed);
  pthread_mutex_unlock(&g_mu);
}

// The child's only thread holds the lock (a plain mutex, which its holder
// may release in the child as in the parent). Threads that were waiting on
// the condition do not exist there: it is made anew.
void after_fork_in_child() {
  g_forking = false;
  g_open = 0;
  pthread_cond_init(&g_changed, nullptr);
  pthread_mutex_unlock(&g_mu);
}

// Registered when the library is loaded, before any pass can open.
const bool g_registered =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) ==
    0;

}  // namespace

ForkPass::ForkPass() {
  (void)g_registered;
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
