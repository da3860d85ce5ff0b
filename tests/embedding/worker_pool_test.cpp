#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "embedding/worker_pool.hpp"

namespace nurvex::embedding {
namespace {

// Runs `count` tasks that record their index, in start order.
std::vector<std::size_t> started_indexes(WorkerPool& pool, std::size_t count, std::size_t parallel) {
  std::mutex mutex;
  std::vector<std::size_t> started;
  pool.run(count, parallel, [&](std::size_t i) {
    std::lock_guard<std::mutex> guard(mutex);
    started.push_back(i);
  });
  return started;
}

TEST(WorkerPoolTest, RunsEveryTaskOnceAndKeepsItsThreads) {
  WorkerPool pool;
  EXPECT_EQ(pool.thread_count(), 0u);
  pool.run(0, 4, [](std::size_t) { FAIL() << "no task expected"; });
  // One task runs on the caller: no thread is started for it.
  EXPECT_EQ(started_indexes(pool, 1, 4), (std::vector<std::size_t>{0}));
  EXPECT_EQ(pool.thread_count(), 0u);

  std::vector<std::size_t> started = started_indexes(pool, 50, 4);
  std::sort(started.begin(), started.end());
  std::vector<std::size_t> all(50);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  EXPECT_EQ(started, all);
  // The caller and three kept threads; the next run reuses them.
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(started_indexes(pool, 50, 4).size(), 50u);
  EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(WorkerPoolTest, RunsExactlyParallelTasksAtOnce) {
  WorkerPool pool;
  constexpr std::size_t PARALLEL = 4;
  // The first four tasks each wait until all four are running: they can only finish when four
  // run at once.
  std::latch all_running(PARALLEL);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  pool.run(40, PARALLEL, [&](std::size_t i) {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    if (i < PARALLEL) all_running.arrive_and_wait();
    --running;
  });
  EXPECT_EQ(most.load(), static_cast<int>(PARALLEL));
}

TEST(WorkerPoolTest, AfterAFailureNoTaskStartsAndTheLowestFailedIndexIsRethrown) {
  WorkerPool pool;
  // One at a time: the tasks after the failed one never start.
  std::vector<std::size_t> started;
  EXPECT_THROW(pool.run(10, 1,
                        [&](std::size_t i) {
                          started.push_back(i);
                          if (i == 3) throw std::runtime_error("task 3");
                        }),
               std::runtime_error);
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3}));

  // Task 2 fails first, task 1 after it: the error of task 1 reaches the caller.
  std::latch two_failing(1);
  try {
    pool.run(3, 3, [&](std::size_t i) {
      if (i == 2) {
        two_failing.count_down();
        throw std::runtime_error("task 2");
      }
      if (i == 1) {
        two_failing.wait();
        throw std::runtime_error("task 1");
      }
    });
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "task 1");
  }

  // The pool is fine for the next run.
  EXPECT_EQ(started_indexes(pool, 20, 3).size(), 20u);
}

TEST(WorkerPoolTest, RunsFromSeveralThreadsAndFromInsideATaskFinish) {
  WorkerPool pool;
  constexpr int CALLERS = 4;
  std::latch start(CALLERS);
  std::atomic<int> inner_tasks{0};
  std::vector<std::thread> callers;
  for (int k = 0; k < CALLERS; ++k) {
    callers.emplace_back([&] {
      start.arrive_and_wait();
      // Each outer task runs a batch of its own on the same pool.
      pool.run(6, 3, [&](std::size_t) { pool.run(5, 3, [&](std::size_t) { ++inner_tasks; }); });
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(inner_tasks.load(), CALLERS * 6 * 5);
}

TEST(WorkerPoolTest, DestroyedWhileIdleJoinsItsThreads) {
  std::atomic<int> done{0};
  {
    WorkerPool pool;
    pool.run(8, 8, [&](std::size_t) { ++done; });
    EXPECT_EQ(pool.thread_count(), 7u);
  }
  EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace nurvex::embedding
