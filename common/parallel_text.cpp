#include "common/parallel_text.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/parallel_for.hpp"

namespace nurvex::common {

namespace {

// Below this many pieces per thread, starting a thread costs more than it saves.
constexpr std::size_t MIN_PIECES_PER_THREAD = 256;
constexpr std::size_t MAX_THREADS = 8;
// A stream hands its text over in blocks of pieces: enough blocks per thread that the threads
// stay busy while the sink takes one, few enough pieces per block that a block stays small.
constexpr std::size_t BLOCKS_PER_THREAD = 16;
constexpr std::size_t MAX_PIECES_PER_BLOCK = 64;
// The calling thread alone hands its text over at about this size.
constexpr std::size_t SINK_BYTES = 1 << 20;

std::size_t slice_count(std::size_t pieces) {
  return std::clamp<std::size_t>(pieces / MIN_PIECES_PER_THREAD, 1,
                                 std::min(core_count(), MAX_THREADS));
}

// Formats the blocks of a stream on worker threads into a ring of 2 x threads buffers, which
// the calling thread hands to the sink in order. Block b uses buffer b % ring size, and is
// started only once block b - ring size has gone to the sink, so buffers are reused and never
// shared: a worker fills a buffer outside the lock, the caller reads it after `ready` is set.
class BlockStream {
 public:
  BlockStream(std::size_t count, const PieceWriter& piece, std::size_t threads)
      : count_(count),
        piece_(piece),
        per_block_(std::clamp<std::size_t>(count / (threads * BLOCKS_PER_THREAD), 1,
                                           MAX_PIECES_PER_BLOCK)),
        blocks_((count + per_block_ - 1) / per_block_),
        slots_(2 * threads) {
    workers_.reserve(threads);
    for (std::size_t started = 0; started < threads; ++started) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (...) {
        break;  // no more threads to be had: the calling thread formats what is left
      }
    }
  }

  ~BlockStream() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  // Hands every block to the sink in order; throws the first error in text order.
  void drain(const TextSink& sink) {
    for (std::size_t block = 0; block < blocks_; ++block) {
      Slot& slot = slots_[block % slots_.size()];
      std::unique_lock<std::mutex> lock(mutex_);
      if (next_block_ == block) {
        // Not started yet (every worker is busy, or there is none): format it here.
        ++next_block_;
        lock.unlock();
        format(block, slot);
      } else {
        changed_.wait(lock, [&] { return slot.ready; });
        lock.unlock();
      }
      if (slot.error) std::rethrow_exception(slot.error);
      sink(slot.text);
      lock.lock();
      slot.ready = false;
      ++handed_;
      lock.unlock();
      changed_.notify_all();
    }
  }

 private:
  struct Slot {
    std::string text;
    std::exception_ptr error;
    bool ready = false;
  };

  void work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        return stopped_ || next_block_ >= blocks_ || next_block_ < handed_ + slots_.size();
      });
      if (stopped_ || next_block_ >= blocks_) return;
      const std::size_t block = next_block_++;
      lock.unlock();
      Slot& slot = slots_[block % slots_.size()];
      format(block, slot);
      lock.lock();
      slot.ready = true;
      lock.unlock();
      changed_.notify_all();
    }
  }

  void format(std::size_t block, Slot& slot) {
    slot.text.clear();  // keeps its room: the buffer is reused block after block
    try {
      const std::size_t end = std::min(count_, (block + 1) * per_block_);
      for (std::size_t index = block * per_block_; index < end; ++index) piece_(slot.text, index);
    } catch (...) {
      slot.error = std::current_exception();
    }
  }

  const std::size_t count_;
  const PieceWriter& piece_;
  const std::size_t per_block_;
  const std::size_t blocks_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_block_ = 0;  // the next block a thread starts
  std::size_t handed_ = 0;      // blocks the sink has received
  bool stopped_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

std::string join_pieces(std::size_t count, const PieceWriter& piece, std::string_view open,
                        std::string_view close) {
  const std::size_t slices = slice_count(count);
  std::vector<std::string> texts(slices);
  texts.front() = open;
  std::vector<std::exception_ptr> errors(slices);
  const auto format_slice = [&](std::size_t slice) {
    try {
      const std::size_t end = count * (slice + 1) / slices;
      for (std::size_t index = count * slice / slices; index < end; ++index) piece(texts[slice], index);
    } catch (...) {
      errors[slice] = std::current_exception();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(slices - 1);
  std::size_t started = 1;
  for (; started < slices; ++started) {
    try {
      threads.emplace_back(format_slice, started);
    } catch (...) {
      break;  // no more threads to be had: the calling thread formats the rest
    }
  }
  format_slice(0);
  for (std::size_t slice = started; slice < slices; ++slice) format_slice(slice);
  for (auto& thread : threads) thread.join();

  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  texts.back() += close;
  if (slices == 1) return std::move(texts[0]);
  std::size_t size = 0;
  for (const auto& text : texts) size += text.size();
  std::string out;
  out.reserve(size);
  for (auto& text : texts) {
    out += text;
    std::string().swap(text);  // each slice goes as soon as it is copied
  }
  return out;
}

void stream_pieces(std::size_t count, const PieceWriter& piece, const TextSink& sink,
                   std::string_view open, std::string_view close) {
  const std::size_t threads = slice_count(count);
  if (threads == 1) {
    std::string text(open);
    for (std::size_t index = 0; index < count; ++index) {
      piece(text, index);
      if (text.size() >= SINK_BYTES) {
        sink(text);
        text.clear();
      }
    }
    text += close;
    sink(text);
    return;
  }
  sink(open);
  BlockStream(count, piece, threads).drain(sink);
  sink(close);
}

}  // namespace nurvex::common
