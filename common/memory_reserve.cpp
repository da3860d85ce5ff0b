#include "common/memory_reserve.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace nurvex::common {

namespace {

// Enough for the unwinding of every worker thread at once: destroying a JSON value allocates a
// list of its members, and so does each value it holds. Mapped but never touched, the blocks cost
// address space only; several threads may unwind at once, each taking what it needs.
constexpr std::size_t BLOCK_BYTES = std::size_t{2} << 20;
constexpr std::size_t BLOCKS = 16;

std::array<std::atomic<void*>, BLOCKS> blocks{};

// Waits of unwinding allocations once the reserve is spent, about a second in all.
constexpr int WAITS = 1000;
std::atomic<int> waits_left{WAITS};

bool give_back_a_block() {
  for (auto& block : blocks) {
    if (void* room = block.exchange(nullptr)) {
      std::free(room);
      return true;
    }
  }
  return false;
}

void on_failed_allocation() {
  // Only an allocation of an unwinding gets room: a destructor's while an exception is in flight,
  // or one in a handler that cleans up before it rethrows (the standard containers do). Any other
  // fails, so that the reserve stays for the unwinding its failure starts.
  const bool unwinding = std::uncaught_exceptions() > 0 || std::current_exception() != nullptr;
  if (!unwinding) throw std::bad_alloc();
  if (give_back_a_block()) return;  // tried again
  // The reserve is spent, most likely by other threads that ran out at the same time: their
  // unwinding frees what they held, so this one waits a little for it rather than end the
  // process, which is what a destructor that throws does.
  if (waits_left.fetch_sub(1) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  throw std::bad_alloc();
}

}  // namespace

void hold_memory_reserve() {
  static std::once_flag installed;
  std::call_once(installed, [] { std::set_new_handler(on_failed_allocation); });
  waits_left.store(WAITS);
  for (auto& block : blocks) {
    if (block.load() != nullptr) continue;
    void* room = std::malloc(BLOCK_BYTES);
    if (room == nullptr) return;  // memory is short now: the next call tries again
    void* none = nullptr;
    if (!block.compare_exchange_strong(none, room)) std::free(room);
  }
}

}  // namespace nurvex::common
