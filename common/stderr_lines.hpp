#pragma once
// Lines for standard error, each written with one call so that lines of different threads never
// interleave. By default a line waits until standard error takes it. A server whose client may
// leave standard error a pipe it never reads (the protocol lets it) calls never_wait_for_stderr:
// from then on, a line that standard error cannot take at once is dropped, and the next line that
// goes through is preceded by one that says how many were dropped.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/thread_safety.hpp"

namespace nurvex::common {

// Writes the line and a line break to standard error.
void write_stderr_line(std::string_view line);

// From now on write_stderr_line never waits for standard error (see above). Only a pipe or a
// socket can be full; a file or a terminal is written as before.
void never_wait_for_stderr();

// Lines written to a descriptor without waiting for it: what never_wait_for_stderr writes through,
// on any descriptor (tests give it a pipe). A line that went out in part is finished before any
// other line goes out, so lines are never cut into one another. Safe to use from many threads.
class LinesWithoutWaiting {
 public:
  // The descriptor stays the caller's; a pipe is written through a description of its own.
  explicit LinesWithoutWaiting(int fd);
  ~LinesWithoutWaiting();
  LinesWithoutWaiting(const LinesWithoutWaiting&) = delete;
  LinesWithoutWaiting& operator=(const LinesWithoutWaiting&) = delete;

  void write_line(std::string_view line) EXCLUDES(mutex_);

 private:
  enum class Kind { Blocking, Pipe, Socket };
  // Writes what the descriptor takes at once and keeps the rest as unfinished_. False when it
  // took nothing.
  bool start_locked(std::string text) REQUIRES(mutex_);
  // True once nothing of an earlier line is left to write.
  bool finish_unfinished_locked() REQUIRES(mutex_);
  // Bytes written, 0 when the descriptor would have to wait. A failure (the reader went away)
  // counts as all written: waiting would not help.
  std::size_t write_some_locked(std::string_view text) REQUIRES(mutex_);

  const int fd_;
  Kind kind_ = Kind::Blocking;
  int own_fd_ = -1;  // the pipe's description of our own, which never waits
  Mutex mutex_;
  std::string unfinished_ GUARDED_BY(mutex_);
  std::size_t dropped_ GUARDED_BY(mutex_) = 0;
};

}  // namespace nurvex::common
