// The re-ranker over the real conversation vector store, whose embeddings come from a loopback
// service that counts words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "conversation/retrieval/hybrid_retriever.hpp"
#include "tests/conversation/retrieval/fake_vector_store.hpp"
#include "tests/nurvex/word_embedding_service.hpp"

namespace nurvex::conversation::retrieval {
namespace {

using common::Json;
using namespace std::chrono;
using namespace std::chrono_literals;
using testing::ids_of;

// The real LocalVectorStore ranks by embeddings from the word-counting service. The retriever's
// clock is fixed at 2024-05-02 09:00, so the three memories are dated the day before, a month back
// and the same day.
class WithVectorStore : public ::testing::Test {
 protected:
  tests::nurvex_support::WordEmbeddingService service_;
  std::shared_ptr<LocalVectorStore> store_ =
      std::make_shared<LocalVectorStore>("unused-root", service_.client());
  HybridRetriever retriever_{store_, RetrievalConfig{},
                             [] { return common::WallTime(local_days{2024y / 5 / 2} + 9h); }};
  const Json memories_ = {
      {{"id", "trip"},
       {"content", "We planned the budget for the Lisbon trip"},
       {"persons", Json::array()},
       {"created_at", "2024-05-01T18:00:00"}},
      {{"id", "alice"},
       {"content", "Alice reviewed the budget"},
       {"persons", {"Alice"}},
       {"created_at", "2024-04-01T10:00:00Z"}},
      {{"id", "bob"},
       {"content", "Bob asked about the budget for the trip"},
       {"persons", {"Bob"}},
       {"created_at", "2024-05-02T08:00:00"}},
  };
};

// The memory naming Alice gets the person boost on top of its own match and comes first.
TEST_F(WithVectorStore, PersonBoostLiftsTheNamedMemory) {
  const Json hits = retriever_.retrieve("agent", "budget Alice", memories_, 3);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].at("id"), "alice");
  EXPECT_FALSE(memories_[1].contains("hybrid_score"));  // the given memories stay as they were
}

// "yesterday" covers 05-01 and 05-02, so alice from 04-01 is dropped. The ids are sorted because
// only which ones remain is checked.
TEST_F(WithVectorStore, TimeWindowKeepsYesterdaysAndTodaysMemories) {
  const Json hits = retriever_.retrieve("agent", "budget from yesterday", memories_, 3);
  std::vector<std::string> ids = ids_of(hits);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"bob", "trip"}));
}

// Resetting before and after keeps the process-wide retriever from carrying state into or out of
// this test.
TEST(ProcessRetrieverDefaults, WithoutAStoreItUsesTheProcessVectorStore) {
  reset_retriever();
  EXPECT_EQ(get_retriever()->vector_store(), vector_store::get_vector_store());
  reset_retriever();
}

}  // namespace
}  // namespace nurvex::conversation::retrieval
