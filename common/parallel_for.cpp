#include "common/parallel_for.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace nurvex::common {

namespace {

constexpr std::size_t PARTS_PER_RANGE = 8;

}  // namespace

std::size_t core_count() {
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t begin, std::size_t end)>& work) {
  if (count == 0) return;
  const std::size_t ranges =
      std::clamp<std::size_t>(count / std::max<std::size_t>(grain, 1), 1, core_count());
  if (ranges == 1) {
    work(0, count);
    return;
  }
  std::vector<std::exception_ptr> errors(ranges);
  std::atomic<bool> failed{false};
  const auto run = [&](std::size_t range) {
    // A range goes in a few parts, and stops at the next part once a range has failed: when
    // memory runs out, the other threads stop taking it, and the unwinding of the failed range
    // finds the room it needs.
    const std::size_t begin = count * range / ranges;
    const std::size_t end = count * (range + 1) / ranges;
    const std::size_t part =
        std::max((end - begin) / PARTS_PER_RANGE, std::max<std::size_t>(grain, 1));
    try {
      for (std::size_t at = begin; at < end && !failed.load(std::memory_order_relaxed);
           at += part) {
        work(at, std::min(end, at + part));
      }
    } catch (...) {
      errors[range] = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(ranges - 1);
  for (std::size_t range = 1; range < ranges; ++range) {
    try {
      threads.emplace_back(run, range);
    } catch (...) {
      run(range);  // no thread to be had: this one does it
    }
  }
  run(0);
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

bool parallel_all(std::size_t count, std::size_t grain,
                  const std::function<bool(std::size_t index)>& holds) {
  std::atomic<bool> all{true};
  parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && all.load(std::memory_order_relaxed); ++i) {
      if (!holds(i)) all.store(false, std::memory_order_relaxed);
    }
  });
  return all.load();
}

}  // namespace nurvex::common
