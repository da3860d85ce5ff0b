/*
 * Implements the memory-return tools on glibc: malloc_trim gives free pages back, and mallopt caps
 * the arenas and the mmap threshold. IdleMemoryReturn's worker thread waits on one mutex and
 * condition variable until no call runs and `idle_` has passed since the last call ended, then
 * gives memory back once. Each Call's constructor and destructor drive started and ended.
 */
#include "common/freed_memory.hpp"

#include <malloc.h>

#include <system_error>
#include <utility>

namespace nurvex::common {

void give_back_freed_memory() { ::malloc_trim(0); }

void share_allocator_arenas() {
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

IdleMemoryReturn::IdleMemoryReturn(Clock::duration idle, std::function<void()> give_back)
    : idle_(idle), give_back_(std::move(give_back)) {
  try {
    worker_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): each call gives back as it ends.
  }
}

IdleMemoryReturn::~IdleMemoryReturn() {
  {
    std::lock_guard guard(mutex_);
    // Set under the lock so the worker cannot check stopping_ and then miss this wake-up before it
    // waits.
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void IdleMemoryReturn::started() {
  std::lock_guard guard(mutex_);
  ++running_;
}

void IdleMemoryReturn::ended() {
  // worker_ is only set in the constructor, so this reads the same for every call; without a
  // worker the count drops under the lock and memory is given back outside it.
  if (!worker_.joinable()) {
    {
      std::lock_guard guard(mutex_);
      --running_;
    }
    give_back_();
    return;
  }
  {
    std::lock_guard guard(mutex_);
    --running_;
    due_ = true;
    last_end_ = Clock::now();
  }
  changed_.notify_all();
}

void IdleMemoryReturn::work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_ || running_ > 0) {
      changed_.wait(lock);
      continue;
    }
    // With idle 1 s and the last call ending at t, the worker sleeps until t+1 s; a call ending
    // meanwhile moves last_end_, and the loop works the time out again.
    const Clock::time_point quiet_from = last_end_ + idle_;
    if (Clock::now() < quiet_from) {
      changed_.wait_until(lock, quiet_from);
      continue;
    }
    due_ = false;
    // Unlocked so that calls starting or ending during the give-back are not held up on the mutex.
    lock.unlock();
    give_back_();
    lock.lock();
  }
}

}  // namespace nurvex::common
