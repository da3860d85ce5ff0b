/*
 * Checks the process-wide retriever. get_retriever builds a HybridRetriever from the store and
 * config of its first call and hands out that same instance until reset_retriever; the next call
 * then builds a new one. The fixture resets before and after each test, so no instance carries
 * over between tests. Concurrent first calls, and resets racing with calls, are also exercised.
 */
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "conversation/retrieval/hybrid_retriever.hpp"
#include "tests/conversation/retrieval/fake_vector_store.hpp"

namespace nurvex::conversation::retrieval {
namespace {

using testing::FakeVectorStore;

struct ProcessRetriever : ::testing::Test {
  void SetUp() override { reset_retriever(); }
  void TearDown() override { reset_retriever(); }
};

TEST_F(ProcessRetriever, FirstCallsArgumentsCountUntilReset) {
  const auto first_store = std::make_shared<FakeVectorStore>();
  const auto second_store = std::make_shared<FakeVectorStore>();
  RetrievalConfig config;
  config.final_top_k = 9;

  // The second call's store is ignored while the first instance is held.
  const std::shared_ptr<HybridRetriever> first = get_retriever(first_store, config);
  EXPECT_EQ(get_retriever(second_store), first);
  EXPECT_EQ(first->vector_store(), first_store);
  EXPECT_EQ(first->config().final_top_k, 9);

  reset_retriever();
  const std::shared_ptr<HybridRetriever> second = get_retriever(second_store);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->vector_store(), second_store);
  // Without a config, the default final_top_k of 5 applies.
  EXPECT_EQ(second->config().final_top_k, 5);
  // An instance held before the reset still works.
  first_store->fallback = common::Json::array({testing::hit("a", 0.5)});
  // The reset only drops the shared reference; the old instance keeps its own store and answers
  // from that store's fallback.
  EXPECT_EQ(first->retrieve("agent", "notes", common::Json::array({"m"})).size(), 1u);
}

TEST_F(ProcessRetriever, ConcurrentFirstCallsShareOneInstance) {
  constexpr int THREADS = 8;
  std::vector<std::shared_ptr<FakeVectorStore>> stores;
  for (int i = 0; i < THREADS; ++i) stores.push_back(std::make_shared<FakeVectorStore>());
  std::vector<std::shared_ptr<HybridRetriever>> got(THREADS);
  // The latch releases all eight threads together so their first calls overlap. Whichever thread
  // wins, all of them get one instance built from one of their stores.
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = get_retriever(stores[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();

  ASSERT_NE(got[0], nullptr);
  for (const auto& retriever : got) EXPECT_EQ(retriever, got[0]);
  EXPECT_NE(std::find(stores.begin(), stores.end(), got[0]->vector_store()), stores.end());
}

TEST_F(ProcessRetriever, ResetsRacingWithCallsAlwaysGiveAnInstance) {
  const auto store = std::make_shared<FakeVectorStore>();
  std::latch start(2);
  std::thread resetter([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) reset_retriever();
  });
  start.arrive_and_wait();
  // Every call must return an instance, even when a reset lands between building it and returning
  // it.
  for (int i = 0; i < 200; ++i) EXPECT_NE(get_retriever(store), nullptr);
  resetter.join();
}

}  // namespace
}  // namespace nurvex::conversation::retrieval
