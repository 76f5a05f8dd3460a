/* Linked into static musl programs that run under qemu-user, and only there.
 * musl's pthread_getattr_np() finds the main thread's stack size by calling
 * mremap() on pages further and further down until a call fails with an
 * error other than ENOMEM. qemu-user (32-bit guest, 64-bit host) answers
 * every such probe with ENOMEM, so the loop never ends, and oneTBB, which
 * asks at start-up, hangs. For the main thread this answers from the stack
 * limit instead; other threads go to musl. Link with
 * -Wl,--wrap=pthread_getattr_np. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int __real_pthread_getattr_np(pthread_t thread, pthread_attr_t *attr);

int __wrap_pthread_getattr_np(pthread_t thread, pthread_attr_t *attr) {
  if (!pthread_equal(thread, pthread_self()) || syscall(SYS_gettid) != getpid())
    return __real_pthread_getattr_np(thread, attr);
  struct rlimit limit;
  size_t size = (size_t)8 << 20;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < ((rlim_t)64 << 20))
    size = (size_t)limit.rlim_cur;
  /* The stack grows down from the page above this frame. */
  uintptr_t top = ((uintptr_t)&limit + 4095) & ~(uintptr_t)4095;
  pthread_attr_init(attr);
  pthread_attr_setstack(attr, (void *)(top - size), size);
  return 0;
}
