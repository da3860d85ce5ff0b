#pragma once
// One lock discipline for the stores: a plain (not re-entrant) mutex per object, taken once by
// each public operation; private helpers named *_locked expect it held and say so with
// REQUIRES. Under clang with -Wthread-safety the annotations below are checked; other compilers
// see nothing. Mutex is std::mutex with the annotations libstdc++ does not carry.
#include <mutex>

#if defined(__clang__)
#define NURVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NURVEX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) NURVEX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY NURVEX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) NURVEX_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) NURVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) NURVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NURVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) NURVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS NURVEX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace nurvex::common {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds the mutex for the rest of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace nurvex::common
