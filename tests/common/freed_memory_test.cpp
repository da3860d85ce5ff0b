#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/freed_memory.hpp"

namespace nurvex::common {
namespace {

using namespace std::chrono_literals;

// Counts the times memory was given back, and lets a test wait for the next one.
class GivenBack {
 public:
  void operator()() {
    {
      std::lock_guard guard(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int count() {
    std::lock_guard guard(mutex_);
    return count_;
  }
  // Whether the count reached `at_least` (a generous limit: the machine may be busy).
  bool wait_for(int at_least) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return count_ >= at_least; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(IdleMemoryReturn, GivesBackOnceAfterEachStretchOfCallsAndNeverDuringOne) {
  GivenBack given_back;
  IdleMemoryReturn memory(20ms, [&] { given_back(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(given_back.count(), 0) << "no call ran yet";

  {
    IdleMemoryReturn::Call call(memory);
    std::this_thread::sleep_for(100ms);  // far past the idle time, but the call runs
    EXPECT_EQ(given_back.count(), 0);
  }
  ASSERT_TRUE(given_back.wait_for(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(given_back.count(), 1) << "once per stretch of calls";

  // Overlapping calls: nothing is given back while either runs.
  std::optional<IdleMemoryReturn::Call> first(std::in_place, memory);
  { IdleMemoryReturn::Call second(memory); }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(given_back.count(), 1);
  first.reset();
  EXPECT_TRUE(given_back.wait_for(2));
}

TEST(IdleMemoryReturn, WaitsForTheIdleTimeAfterTheLastCall) {
  GivenBack given_back;
  {
    IdleMemoryReturn memory(std::chrono::hours(1), [&] { given_back(); });
    { IdleMemoryReturn::Call call(memory); }
    std::this_thread::sleep_for(50ms);
  }  // stops without waiting for the hour
  EXPECT_EQ(given_back.count(), 0);
}

}  // namespace
}  // namespace nurvex::common
