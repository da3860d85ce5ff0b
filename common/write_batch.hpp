#pragma once
// Write batches: bulk work (indexing a whole tree) lets the stores keep what they change in
// memory and write each file once, when the batch ends and at intervals within it, instead of
// rewriting whole files at every call. An interval is the batch's, or longer once flushes grow
// slow: a writer's next flush comes no sooner than FLUSH_SPACING times its last flush took, so
// rewriting the growing files costs a bounded share of the batch's time instead of growing
// with the square of its length. A crash loses at most the work of one interval and never
// tears a file. Between flushes no write lock is held, so another process on the same files
// waits at most for one flush; each flush takes up what others wrote meanwhile. The files
// after a batch are byte for byte those of the same calls made one by one.
//
//   common::WriteBatch batch({&store, &vector_store, embedding_client.get()});
//   for (...) builder.process_file_chunks(...);
//   batch.commit();  // or let it go out of scope, which logs a write error instead of throwing
//
// One batch may span several writers; batches nest (the outermost one writes).
#include <chrono>
#include <functional>
#include <vector>

namespace nurvex::common {

// What a write batch drives: a store whose whole-file writes it can defer.
class BatchWriter {
 public:
  // Enters a batch, or joins the one running (whose interval stays).
  virtual void begin_batch(std::chrono::milliseconds flush_interval) = 0;
  // Leaves one level; the outermost writes everything held and leaves batch mode. Throws the
  // first write error (batch mode is left all the same).
  virtual void end_batch() = 0;

 protected:
  ~BatchWriter() = default;
};

// The bookkeeping every writer needs: nesting depth and when the next flush is due.
class BatchClock {
 public:
  using Clock = std::chrono::steady_clock;
  // How many times its own duration must pass after a flush before the next one.
  static constexpr int FLUSH_SPACING = 20;

  // True when this begins the outermost batch.
  bool begin(std::chrono::milliseconds flush_interval);
  // True when this ends the outermost batch.
  bool end();
  bool active() const { return depth_ > 0; }
  // True when a flush is due now. A flush (failed or not) that began at `started` ends with
  // flushed(started): the next one is due an interval later, or FLUSH_SPACING times what this
  // one took when that is longer.
  bool due() const;
  void flushed(Clock::time_point started);

 private:
  int depth_ = 0;
  std::chrono::milliseconds interval_{0};
  Clock::time_point next_flush_{};
};

// How a writer ends its outermost batch: flush, then leave batch mode whatever flush did, then
// throw flush's error.
void end_batch_after_flush(const std::function<void()>& flush, const std::function<void()>& leave);

class WriteBatch {
 public:
  // A crash costs at most this much of a batch's work, and rewriting a large root's files
  // (hundreds of megabytes take a second or more) stays a small part of a batch's time, the
  // first flush included (the spacing rule above only applies from the second).
  static constexpr std::chrono::milliseconds DEFAULT_FLUSH_INTERVAL{30000};

  // Begins a batch on each writer (null entries are skipped).
  explicit WriteBatch(const std::vector<BatchWriter*>& writers,
                      std::chrono::milliseconds flush_interval = DEFAULT_FLUSH_INTERVAL);
  // Ends the batch unless commit did; a write error is logged, not thrown.
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // Ends the batch on every writer, all at once (each writes its own files), then throws the
  // first error, taking the writers in reverse order.
  void commit();

 private:
  std::vector<BatchWriter*> writers_;
  bool ended_ = false;
};

}  // namespace nurvex::common
