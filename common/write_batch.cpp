#include "common/write_batch.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace nurvex::common {

namespace {

const Logger logger("write_batch");

}  // namespace

bool BatchClock::begin(std::chrono::milliseconds flush_interval) {
  if (depth_++ > 0) return false;
  interval_ = flush_interval;
  next_flush_ = Clock::now() + interval_;
  return true;
}

bool BatchClock::end() { return depth_ > 0 && --depth_ == 0; }

bool BatchClock::due() const { return Clock::now() >= next_flush_; }

void BatchClock::flushed(Clock::time_point started) {
  const Clock::time_point now = Clock::now();
  next_flush_ = now + std::max<Clock::duration>(interval_, FLUSH_SPACING * (now - started));
}

void end_batch_after_flush(const std::function<void()>& flush,
                           const std::function<void()>& leave) {
  std::exception_ptr error;
  try {
    flush();
  } catch (...) {
    error = std::current_exception();
  }
  leave();
  if (error) std::rethrow_exception(error);
}

WriteBatch::WriteBatch(const std::vector<BatchWriter*>& writers,
                       std::chrono::milliseconds flush_interval) {
  try {
    for (BatchWriter* writer : writers) {
      if (writer == nullptr) continue;
      writer->begin_batch(flush_interval);
      writers_.push_back(writer);
    }
  } catch (...) {
    // The writers already in the batch leave it again; the first error is the one to report.
    try {
      commit();
    } catch (...) {
    }
    throw;
  }
}

WriteBatch::~WriteBatch() {
  try {
    commit();
  } catch (const std::exception& error) {
    logger.error(std::string("a write batch could not write everything: ") + error.what());
  }
}

void WriteBatch::commit() {
  if (ended_) return;
  ended_ = true;
  // Each writer writes its own files under its own locks, so they write at the same time, each
  // on a thread of its own (the last on this one).
  std::vector<std::exception_ptr> errors(writers_.size());
  const auto end = [&](std::size_t index) {
    try {
      writers_[index]->end_batch();
    } catch (...) {
      errors[index] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::size_t index = writers_.size();
  while (index > 1) {
    --index;
    try {
      threads.emplace_back(end, index);
    } catch (...) {
      end(index);  // no thread to be had: this one does it
    }
  }
  if (index == 1) end(0);
  for (auto& thread : threads) thread.join();
  // The first error in the order the writers end in: the reverse of the order they began.
  for (auto it = errors.rbegin(); it != errors.rend(); ++it) {
    if (*it) std::rethrow_exception(*it);
  }
}

}  // namespace nurvex::common
