/*
 * Runs a callable to completion on a new pthread whose stack size is set through thread
 * attributes, and joins it before returning. An exception that escapes the callable is caught on
 * that thread and stored in a Job shared by address. It is then rethrown on the caller's thread
 * after the join.
 */
#include "common/large_stack.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <string>

#include "common/errors.hpp"

namespace nurvex::common {

namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* run_job(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  try {
    (*job.work)();
  } catch (...) {
    // Caught rather than let escape, since an exception leaving a thread's start routine ends the
    // process.
    job.error = std::current_exception();
  }
  return nullptr;
}

[[noreturn]] void fail(const char* what, int code) {
  throw Error(std::string("cannot start a thread with a large stack: ") + what + ": " +
              std::strerror(code));
}

}  // namespace

void run_on_large_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (const int code = pthread_attr_init(&attributes); code != 0) fail("attributes", code);
  Job job{&work, nullptr};
  pthread_t thread;
  int code = pthread_attr_setstacksize(&attributes, bytes);
  if (code == 0) code = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (code != 0) fail("pthread_create", code);
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace nurvex::common
