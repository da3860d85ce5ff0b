#pragma once
// A process that lives for days (`nurvex serve`) frees most of what each call allocates, but
// the allocator keeps freed pages for reuse, and after calls of different shapes (a file
// written whole, a search over every chunk) those pages add up to far more than the process
// holds. Giving them back once the calls pause keeps the process at what its content costs;
// giving them back after every call would make the next call (a search right after another)
// take them again from the system, page by page.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace nurvex::common {

// Returns the allocator's free pages to the system (they are mapped again when needed).
void give_back_freed_memory();

// Makes the threads of the process share two allocator arenas instead of one per thread: what a
// worker frees then serves the next call instead of staying in an arena of its own, and far
// less of it is kept. Blocks of 256 KiB and more (a file's text, a search's scores) are always
// mapped apart and given back when freed: the allocator otherwise raises that bound after each
// such block is freed, and later ones fill its heap with holes that calls of other shapes cannot
// use. For a process that lives long, not for bulk work; call it before the process starts
// threads.
void share_allocator_arenas();

// Gives freed memory back once no call has run for `idle`: once after each stretch of calls,
// on a thread of its own, never while a call runs. Without a thread to be had, it is given back
// as each call ends.
class IdleMemoryReturn {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IdleMemoryReturn(Clock::duration idle = std::chrono::seconds(1),
                            std::function<void()> give_back = give_back_freed_memory);
  ~IdleMemoryReturn();
  IdleMemoryReturn(const IdleMemoryReturn&) = delete;
  IdleMemoryReturn& operator=(const IdleMemoryReturn&) = delete;

  // A call from its start to its end (calls may overlap).
  class Call {
   public:
    explicit Call(IdleMemoryReturn& owner) : owner_(owner) { owner_.started(); }
    ~Call() { owner_.ended(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    IdleMemoryReturn& owner_;
  };

 private:
  void started();
  void ended();
  void work();

  const Clock::duration idle_;
  const std::function<void()> give_back_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a call started or ended, or the worker must stop
  std::size_t running_ = 0;
  bool due_ = false;  // calls ended since memory was last given back
  Clock::time_point last_end_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace nurvex::common
