// Lock annotations that Clang's -Wthread-safety checks at compile time; other
// compilers see nothing. CI compiles the library with
// `clang++ -Wthread-safety -Werror` (make check-locks).
//
//   class QUORVEL_CAPABILITY("mutex") Mutex { ... };
//   Mutex mu_;
//   int count_ QUORVEL_GUARDED_BY(mu_);
//   void bump() QUORVEL_EXCLUSIVE_LOCKS_REQUIRED(mu_);  // caller holds mu_
//   int peek() const QUORVEL_SHARED_LOCKS_REQUIRED(mu_);  // read lock is enough
//   void add() QUORVEL_LOCKS_EXCLUDED(mu_);  // takes mu_ itself
//
// Where the checker cannot follow a lock (one taken in one function and relied
// on in another it cannot see, such as a guard's accessor), the function says
// why next to QUORVEL_NO_THREAD_SAFETY_ANALYSIS.
#ifndef QUORVEL_WORKBOOK_SYSTEM_THREAD_ANNOTATIONS_H_
#define QUORVEL_WORKBOOK_SYSTEM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define QUORVEL_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define QUORVEL_THREAD_ANNOTATION_(x)
#endif

// A type whose objects are locks.
#define QUORVEL_CAPABILITY(name) QUORVEL_THREAD_ANNOTATION_(capability(name))

// A type whose objects hold a lock for their lifetime (a guard).
#define QUORVEL_SCOPED_CAPABILITY QUORVEL_THREAD_ANNOTATION_(scoped_lockable)

// The field may be read under the lock's read mode and written under its
// write mode only.
#define QUORVEL_GUARDED_BY(x) QUORVEL_THREAD_ANNOTATION_(guarded_by(x))

// What the pointer field points at is guarded, as for GUARDED_BY.
#define QUORVEL_PT_GUARDED_BY(x) QUORVEL_THREAD_ANNOTATION_(pt_guarded_by(x))

// The caller must hold the locks in write mode.
#define QUORVEL_EXCLUSIVE_LOCKS_REQUIRED(...) \
  QUORVEL_THREAD_ANNOTATION_(exclusive_locks_required(__VA_ARGS__))

// The caller must hold the locks in at least read mode.
#define QUORVEL_SHARED_LOCKS_REQUIRED(...) \
  QUORVEL_THREAD_ANNOTATION_(shared_locks_required(__VA_ARGS__))

// The caller must not hold the locks: the function takes them itself.
#define QUORVEL_LOCKS_EXCLUDED(...) \
  QUORVEL_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))

// The function returns a reference to the named lock.
#define QUORVEL_LOCK_RETURNED(x) QUORVEL_THREAD_ANNOTATION_(lock_returned(x))

// The function takes the locks (no argument: the object itself, or, on a
// guard's constructor, the locks named there).
#define QUORVEL_EXCLUSIVE_LOCK_FUNCTION(...) \
  QUORVEL_THREAD_ANNOTATION_(exclusive_lock_function(__VA_ARGS__))
#define QUORVEL_SHARED_LOCK_FUNCTION(...) \
  QUORVEL_THREAD_ANNOTATION_(shared_lock_function(__VA_ARGS__))

// The function takes the locks when it returns the given value.
#define QUORVEL_EXCLUSIVE_TRYLOCK_FUNCTION(...) \
  QUORVEL_THREAD_ANNOTATION_(exclusive_trylock_function(__VA_ARGS__))
#define QUORVEL_SHARED_TRYLOCK_FUNCTION(...) \
  QUORVEL_THREAD_ANNOTATION_(shared_trylock_function(__VA_ARGS__))

// The function releases the locks, whichever mode they are held in.
#define QUORVEL_UNLOCK_FUNCTION(...) \
  QUORVEL_THREAD_ANNOTATION_(unlock_function(__VA_ARGS__))

// Switches the checker off for one function; say why beside it.
#define QUORVEL_NO_THREAD_SAFETY_ANALYSIS \
  QUORVEL_THREAD_ANNOTATION_(no_thread_safety_analysis)

#endif  // QUORVEL_WORKBOOK_SYSTEM_THREAD_ANNOTATIONS_H_
