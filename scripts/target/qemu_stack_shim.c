/* For musl programs that run under qemu-user, and only there; no part of
 * what ships. musl's pthread_getattr_np() finds the main thread's stack size
 * by calling mremap() on pages further and further down until a call fails
 * with an error other than ENOMEM. qemu-user (32-bit guest, 64-bit host)
 * answers every such probe with ENOMEM, so the loop never ends: oneTBB asks
 * at start-up, and CPython 3.14 asks for its stack limits. For the main
 * thread this answers from the mapping that holds the stack (qemu shows the
 * guest's own mappings in /proc/self/maps), capped at the stack limit;
 * other threads go to musl.
 *
 * Two ways in:
 * - static programs link it with -Wl,--wrap=pthread_getattr_np;
 * - dynamic ones (the musl interpreter) preload it, built with
 *   -DQEMU_SHIM_PRELOAD -shared; it then drops LD_PRELOAD from the
 *   environment, so that the processes the guest starts through the host's
 *   wrapper script do not hand a 32-bit ARM object to the host's loader. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef QEMU_SHIM_PRELOAD
#include <dlfcn.h>
__attribute__((constructor)) static void drop_preload(void) { unsetenv("LD_PRELOAD"); }
static int next_getattr(pthread_t thread, pthread_attr_t *attr) {
  static int (*next)(pthread_t, pthread_attr_t *);
  if (!next) next = (int (*)(pthread_t, pthread_attr_t *))dlsym(RTLD_NEXT, "pthread_getattr_np");
  return next(thread, attr);
}
#define SHIM_NAME pthread_getattr_np
#else
int __real_pthread_getattr_np(pthread_t thread, pthread_attr_t *attr);
#define next_getattr __real_pthread_getattr_np
#define SHIM_NAME __wrap_pthread_getattr_np
#endif

/* The mapping [lo, hi) that holds address here. */
static int mapping_of(uintptr_t here, uintptr_t *lo, uintptr_t *hi) {
  FILE *f = fopen("/proc/self/maps", "r");
  if (!f) return -1;
  char line[512];
  int found = -1;
  while (fgets(line, sizeof line, f)) {
    unsigned long a, b;
    if (sscanf(line, "%lx-%lx", &a, &b) == 2 && a <= here && here < b) {
      *lo = a, *hi = b, found = 0;
      break;
    }
  }
  fclose(f);
  return found;
}

int SHIM_NAME(pthread_t thread, pthread_attr_t *attr) {
  if (!pthread_equal(thread, pthread_self()) || syscall(SYS_gettid) != getpid())
    return next_getattr(thread, attr);
  struct rlimit limit;
  uintptr_t lo, hi, here = (uintptr_t)&limit;
  size_t size = (size_t)8 << 20;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < ((rlim_t)64 << 20))
    size = (size_t)limit.rlim_cur;
  if (mapping_of(here, &lo, &hi) != 0) {
    /* The stack grows down from the page above this frame. */
    hi = (here + 4095) & ~(uintptr_t)4095;
    lo = hi - size;
  } else if (hi - lo > size) {
    lo = hi - size;
  }
  pthread_attr_init(attr);
  pthread_attr_setstack(attr, (void *)lo, hi - lo);
  return 0;
}
