// Several host threads on one context manager and on the process-wide accessor.
#include <latch>
#include <thread>
#include <vector>

#include "tests/conversation/context/context_fixture.hpp"

namespace nurvex::conversation::context::testing {
namespace {

constexpr int THREADS = 4;
constexpr int ROUNDS = 20;

TEST_F(ContextManagerTest, ThreadsShareOneLiveSessionAndStartTheirOwn) {
  manager_->session_start("shared", false);
  // The latch holds every thread until all four have arrived, so their rounds overlap instead of
  // running one after another.
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "agent " + std::to_string(t);
      start.arrive_and_wait();
      for (int i = 0; i < ROUNDS; ++i) {
        manager_->search_memory("shared", "q");
        manager_->session_start(own, i % 2 == 0);
        manager_->search_memory(own, "mine");
        (void)manager_->session("shared");
        // A summary is passed only in rounds 0, 5, 10 and 15, which is four of the twenty and
        // matches the ROUNDS / 5 checkpoints expected for agent 0 below.
        manager_->session_end(own, i % 5 == 0 ? "summary" : "");
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto shared = manager_->session("shared");
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->recent_queries.size(), SESSION_QUERIES_KEPT);
  for (int t = 0; t < THREADS; ++t) {
    // Each thread ended its own session in its last round, so none of them remains.
    EXPECT_FALSE(manager_->session("agent " + std::to_string(t)).has_value());
  }
  EXPECT_EQ(store_->count_checkpoints("agent 0", "sessions"), ROUNDS / 5);
}

TEST(ProcessWideContextManagerTest, ConcurrentCallsSeeOneWholeInstance) {
  tests::support::TempDir dir{"olvette"};
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const std::string root = (dir.path() / ("root" + std::to_string(t))).string();
      start.arrive_and_wait();
      for (int i = 0; i < 5; ++i) {
        // Even rounds name a root of their own and odd rounds ask with none, while calls from all
        // the threads run at the same time.
        const auto manager = i % 2 == 0 ? get_olvette(root) : get_olvette();
        manager->session_start("a", false);
        manager->search_memory("a", "x");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Asking with no argument and asking with an empty root give the same instance.
  EXPECT_EQ(get_olvette(), get_olvette(""));
}

}  // namespace
}  // namespace nurvex::conversation::context::testing
