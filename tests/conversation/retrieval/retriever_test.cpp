/*
 * Exercises HybridRetriever::retrieve against a FakeVectorStore whose clock is fixed at 2024-03-15
 * 10:00, so relative time words in a query resolve to known dates. retrieve checks its count
 * first, then searches deeper than that count and applies the person boost and the time window.
 * When the result is short it may add a reflection round, and it then cuts the list to the count.
 * The single-layer searches return the store's answer untouched, and the config record's defaults
 * and field order are checked as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"
#include "tests/conversation/retrieval/fake_vector_store.hpp"

namespace nurvex::conversation::retrieval {
namespace {

using common::Json;
using namespace std::chrono;
using namespace std::chrono_literals;
using testing::FakeVectorStore;
using testing::hit;
using testing::ids_of;

// Ten hits "h0" (best) to "h9", in the store's order.
Json ten_hits() {
  Json hits = Json::array();
  for (int i = 0; i < 10; ++i) hits.push_back(hit("h" + std::to_string(i), 1.0 - 0.05 * i));
  return hits;
}

struct Retrieve : ::testing::Test {
  std::shared_ptr<FakeVectorStore> store = std::make_shared<FakeVectorStore>();
  const Json memories = Json::array({{{"id", "m1"}, {"content", "notes"}}});

  // Every retriever built in one test shares that test's fake store, so the calls of all of them
  // are recorded together.
  HybridRetriever retriever(RetrievalConfig config = {}) {
    const common::WallTime now = local_days{2024y / 3 / 15} + 10h;
    return HybridRetriever(store, config, [now] { return now; });
  }
};

// to_dict keeps declaration order, so its dump is compared as plain text. Positional
// initialization fills semantic_top_k, keyword_top_k and final_top_k in that order, and designated
// initialization leaves every other field at its default.
TEST(RetrievalConfigRecord, DefaultsAndFieldOrder) {
  EXPECT_EQ(RetrievalConfig{}.to_dict().dump(),
            R"({"semantic_top_k":10,"keyword_top_k":10,"final_top_k":5,"semantic_weight":0.6,)"
            R"("keyword_weight":0.4,"enable_query_expansion":false,"enable_reflection":false,)"
            R"("max_reflection_rounds":2,"min_score_threshold":0.1})");
  const RetrievalConfig by_position{20, 30, 7};
  EXPECT_EQ(by_position.final_top_k, 7);
  const RetrievalConfig by_name{.enable_reflection = true};
  EXPECT_TRUE(by_name.enable_reflection);
  EXPECT_EQ(by_name.final_top_k, 5);
}

// A null memory list counts as empty: the result is an empty array and the store is never asked.
TEST_F(Retrieve, EmptyMemoriesGiveNothingWithoutASearch) {
  store->fallback = ten_hits();
  for (const Json& none : {Json::array(), Json(nullptr)}) {
    EXPECT_EQ(retriever().retrieve("agent", "what did Alice say yesterday", none), Json::array());
  }
  EXPECT_TRUE(store->calls().empty());
}

TEST_F(Retrieve, PlainQueryGivesTheStoresFirstHitsFromADeeperSearch) {
  store->fallback = ten_hits();
  // Complexity 0.7: eight words, three keywords, a question word and " and ".
  const std::string query = "what were the notes and plans about budget";
  // No count and a count of 0 both fall back to final_top_k, 5.
  for (const std::optional<long long> top_k : {std::optional<long long>(), std::optional(0LL)}) {
    const Json out = retriever().retrieve("agent-7", query, memories, top_k);
    EXPECT_EQ(ids_of(out), (std::vector<std::string>{"h0", "h1", "h2", "h3", "h4"}));
  }
  const std::vector<testing::SearchCall> calls = store->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "hybrid");
  EXPECT_EQ(calls[0].agent_id, "agent-7");
  EXPECT_EQ(calls[0].query, query);
  EXPECT_EQ(calls[0].memories, memories);
  // For 5 wanted hits the search asks for 8; for the 3 wanted below, it asks for 5.
  EXPECT_EQ(calls[0].top_k, 8);
  EXPECT_EQ(calls[0].semantic_weight, 0.6);
  EXPECT_EQ(calls[0].keyword_weight, 0.4);

  EXPECT_EQ(ids_of(retriever().retrieve("agent-7", query, memories, 3)),
            (std::vector<std::string>{"h0", "h1", "h2"}));
  EXPECT_EQ(store->calls().back().top_k, 5);
}

// h1's date lies before the window that "yesterday" gives, so it drops out. h6 names alice, which
// matches Alice whatever the letter case, and rises from 0.8 to 1.0, tying h0 and staying behind
// it.
TEST_F(Retrieve, PersonsReorderAndTimeWindowFilters) {
  Json dated = hit("h1", 0.95);
  dated["created_at"] = "2024-03-01T09:00:00";  // before yesterday
  Json named = hit("h6", 0.8);
  named["persons"] = {"alice"};
  store->fallback = Json::array({hit("h0", 1.0), dated, hit("h2", 0.9), hit("h3", 0.85), named});
  const Json out = retriever().retrieve("agent", "Alice yesterday", memories, 3);
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"h0", "h6", "h2"}));
  EXPECT_DOUBLE_EQ(out.at(1).at("hybrid_score").get<double>(), 1.0);
}

// An explicit enable argument wins over enable_reflection in the config, and the config decides
// only when the argument is absent. A round adds r1 because one hit is fewer than the 3 wanted.
TEST_F(Retrieve, ReflectionFollowsTheCallerThenTheConfig) {
  store->hits_by_query["budget"] = Json::array({hit("r1", 0.1)});
  store->fallback = Json::array({hit("h0", 0.9)});
  RetrievalConfig reflecting;
  reflecting.enable_reflection = true;
  struct Case {
    RetrievalConfig config;
    std::optional<bool> enable;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {reflecting, std::nullopt, {"h0", "r1"}},
      {reflecting, false, {"h0"}},
      {RetrievalConfig{}, std::nullopt, {"h0"}},
      {RetrievalConfig{}, true, {"h0", "r1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(retriever(c.config).retrieve("agent", "the budget", memories, 3, c.enable)),
              c.ids);
  }
}

// Ten hits already cover the 2 wanted, so reflection never asks the store again.
TEST_F(Retrieve, NoReflectionRoundWhenEnoughHitsRemain) {
  store->fallback = ten_hits();
  RetrievalConfig reflecting;
  reflecting.enable_reflection = true;
  EXPECT_EQ(retriever(reflecting).retrieve("agent", "budget", memories, 2).size(), 2u);
  EXPECT_EQ(store->calls().size(), 1u);
}

// The single first hit leaves the result short, so one round sends "budget", "planning" and their
// pair. That round leaves five hits: h0 0.9, b1 0.72, b2 0.63, b3 0.54 and p1 0.45. The cut to 3
// keeps the top three.
TEST_F(Retrieve, ReflectionTopsUpAShortResultThenItIsCut) {
  store->fallback = Json::array({hit("h0", 0.9)});
  store->hits_by_query["budget"] = Json::array({hit("b1", 0.8), hit("b2", 0.7), hit("b3", 0.6)});
  store->hits_by_query["planning"] = Json::array({hit("p1", 0.5)});
  RetrievalConfig reflecting;
  reflecting.enable_reflection = true;
  const Json out = retriever(reflecting).retrieve("agent", "budget planning", memories, 3);
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"h0", "b1", "b2"}));
  EXPECT_EQ(store->queries(), (std::vector<std::string>{"budget planning", "budget", "planning",
                                                        "budget planning"}));
}

// A negative count, given directly or taken from the config, fails before any search.
TEST_F(Retrieve, NegativeCountIsAnError) {
  EXPECT_THROW(retriever().retrieve("agent", "budget", memories, -1), InvalidInputError);
  RetrievalConfig negative;
  negative.final_top_k = -2;
  EXPECT_THROW(retriever(negative).retrieve("agent", "budget", memories), InvalidInputError);
  EXPECT_TRUE(store->calls().empty());
}

// Neither single-layer search sorts, boosts or filters by time, so the unsorted list with its
// scoreless hit comes back as is. The semantic search asks for 5 by default, and the keyword
// search takes no agent id.
TEST_F(Retrieve, SingleLayerSearchesPassThrough) {
  store->fallback = Json::array({hit("b", 0.1), hit("a", 0.9), {{"id", "raw"}}});
  EXPECT_EQ(retriever().search_semantic_only("agent-2", "Alice yesterday", memories),
            store->fallback);
  EXPECT_EQ(retriever().search_keyword_only("Alice yesterday", memories, 9), store->fallback);
  const std::vector<testing::SearchCall> calls = store->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "semantic");
  EXPECT_EQ(calls[0].agent_id, "agent-2");
  EXPECT_EQ(calls[0].top_k, 5);
  EXPECT_EQ(calls[1].kind, "keyword");
  EXPECT_EQ(calls[1].query, "Alice yesterday");
  EXPECT_EQ(calls[1].top_k, 9);
}

}  // namespace
}  // namespace nurvex::conversation::retrieval
