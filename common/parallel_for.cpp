#include "common/parallel_for.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace nurvex::common {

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
  const auto run = [&](std::size_t range) {
    try {
      work(count * range / ranges, count * (range + 1) / ranges);
    } catch (...) {
      errors[range] = std::current_exception();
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

}  // namespace nurvex::common
