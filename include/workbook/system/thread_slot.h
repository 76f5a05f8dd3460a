// One object per thread, in place of a thread-local variable.
//
// The module is loaded with dlopen, so a thread-local variable of ours lives
// in TLS that the C library allocates on a thread's first touch (and
// registers a destructor for with another allocation); when either fails the
// C library ends the process. A ThreadSlot makes the thread's object with new on the
// thread's first get(), so running out of memory is a std::bad_alloc the
// caller can report. The object is deleted when its thread ends.
//
// Make a slot once and never destroy it, since threads may end after static
// destruction:
//
//   std::string& scratch() {
//     static auto& slot = *new ThreadSlot<std::string>;
//     return slot.get();
//   }
//
// T must be default-constructible; its constructor may throw (nothing is
// kept then, and the next get() tries again).
#ifndef QUORVEL_WORKBOOK_SYSTEM_THREAD_SLOT_H_
#define QUORVEL_WORKBOOK_SYSTEM_THREAD_SLOT_H_

#include <pthread.h>

#include <new>

namespace workbook {

template <typename T>
class ThreadSlot {
 public:
  ThreadSlot() : has_key_(pthread_key_create(&key_, destroy) == 0) {}
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  // The calling thread's object, made on first use.
  // Throws std::bad_alloc when it cannot be made or kept.
  T& get() {
    if (has_key_) {
      if (void* p = pthread_getspecific(key_)) return *static_cast<T*>(p);
    }
    return make();
  }

 private:
  static void destroy(void* p) { delete static_cast<T*>(p); }

  T& make() {
    if (!has_key_) throw std::bad_alloc();
    T* t = new T();
    if (pthread_setspecific(key_, t) != 0) {
      delete t;
      throw std::bad_alloc();
    }
    return *t;
  }

  pthread_key_t key_;
  bool has_key_;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SYSTEM_THREAD_SLOT_H_
