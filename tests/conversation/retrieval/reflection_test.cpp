/*
 * Checks how HybridRetriever widens a short result. _generate_additional_queries turns an
 * analysis's keywords and persons into at most three extra queries. _retrieve_with_reflection
 * sends those queries as hybrid searches to a FakeVectorStore, round after round, while fewer than
 * target_k hits are held. New hits enter at 0.9 of the store's score, repeats and hits without a
 * usable id are dropped, and the merged list comes back sorted by hybrid_score.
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
using testing::FakeVectorStore;
using testing::hit;
using testing::ids_of;

Json analysis_of(std::vector<std::string> keywords, std::vector<std::string> persons = {}) {
  return {{"keywords", std::move(keywords)}, {"persons", std::move(persons)}};
}

// The expected lists follow one rule: each of the first three keywords longer than three
// characters stands alone, then the first two keywords are joined by a space, then persons follow,
// and the list stops at three. With no keywords the persons are not used. For example
// {"abc","def"} with {"Alice"} gives no single keyword, then the pair "abc def", then "Alice".
TEST(AdditionalQueries, FromKeywordsThenPairThenPersons) {
  struct Case {
    std::vector<std::string> keywords, persons, queries;
  };
  const std::vector<Case> cases = {
      {{"budget", "meeting", "planning", "review"}, {"Alice", "Bob"},
       {"budget", "meeting", "planning"}},
      {{"abc", "def"}, {"Alice"}, {"abc def", "Alice"}},
      {{"budget"}, {"Alice", "Bob", "Carol"}, {"budget", "Alice", "Bob"}},
      {{"budget", "ab"}, {}, {"budget", "budget ab"}},
      {{"ab", "cd", "wxyz", "long"}, {}, {"wxyz", "ab cd"}},  // only the first three stand alone
      {{}, {"Alice"}, {}},                                       // no keywords: persons unused
      {{"abc"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Json(c.keywords).dump());
    EXPECT_EQ(HybridRetriever::_generate_additional_queries("ignored", analysis_of(c.keywords, c.persons),
                                                            Json::array()),
              c.queries);
  }
}

// Each test gets a fresh fake store. retriever() builds a new HybridRetriever on it with the given
// round limit and 0.7/0.3 weights, and the recorded calls are checked against those weights.
struct Reflection : ::testing::Test {
  std::shared_ptr<FakeVectorStore> store = std::make_shared<FakeVectorStore>();
  const Json memories = Json::array({{{"id", "m"}, {"content", "memory"}}});

  HybridRetriever retriever(long long rounds = 2) {
    RetrievalConfig config;
    config.max_reflection_rounds = rounds;
    config.semantic_weight = 0.7;
    config.keyword_weight = 0.3;
    return HybridRetriever(store, config);
  }
};

// The output equals the input, unsorted (b at 0.9 stays behind a at 0.1), whenever no round runs:
// the limit is zero or negative, the two hits already meet target_k 2, or no keyword yields a
// query even though a person is named.
TEST_F(Reflection, NoRoundLeavesTheInitialHitsInTheirOrder) {
  const Json initial = Json::array({hit("a", 0.1), hit("b", 0.9)});
  struct Case {
    long long rounds, target_k;
    Json analysis;
  };
  const std::vector<Case> cases = {
      {0, 5, analysis_of({"budget"})},
      {-1, 5, analysis_of({"budget"})},
      {2, 2, analysis_of({"budget"})},
      {2, 5, analysis_of({}, {"Alice"})},
  };
  for (const Case& c : cases) {
    const Json out = retriever(c.rounds)._retrieve_with_reflection("agent", "q", memories, initial,
                                                                   c.analysis, c.target_k);
    EXPECT_EQ(out, initial);
  }
  EXPECT_TRUE(store->calls().empty());
}

// New hits are scaled by 0.9: e goes from 1.0 to 0.9 and passes a at 0.6, d goes from 0.5 to 0.45,
// f from 0.2 to 0.18, and g without a score gets 0.0, while initial hits keep their scores.
TEST_F(Reflection, AddsNewHitsAtReducedScoreAndSorts) {
  store->hits_by_query["budget"] =
      Json::array({hit("d", 0.5), hit("e", 1.0), hit("f", 0.2), {{"id", "g"}}});
  const Json initial = Json::array({hit("a", 0.6), hit("b", 0.4), hit("c", 0.3)});
  const Json out = retriever(2)._retrieve_with_reflection("agent-1", "budget?", memories, initial,
                                                           analysis_of({"budget"}), 5);
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"e", "a", "d", "b", "c", "f", "g"}));
  EXPECT_DOUBLE_EQ(out.at(0).at("hybrid_score").get<double>(), 0.9);
  EXPECT_DOUBLE_EQ(out.at(2).at("hybrid_score").get<double>(), 0.45);
  // A new hit without a score gets a floating-point zero.
  EXPECT_TRUE(out.at(6).at("hybrid_score").is_number_float());
  EXPECT_EQ(out.at(6).at("hybrid_score").get<double>(), 0.0);

  const std::vector<testing::SearchCall> calls = store->calls();
  ASSERT_EQ(calls.size(), 1u);  // seven hits after the first round: no second one
  EXPECT_EQ(calls[0].kind, "hybrid");
  EXPECT_EQ(calls[0].agent_id, "agent-1");
  EXPECT_EQ(calls[0].query, "budget");
  EXPECT_EQ(calls[0].memories, memories);
  EXPECT_EQ(calls[0].top_k, 5);
  EXPECT_EQ(calls[0].semantic_weight, 0.7);
  EXPECT_EQ(calls[0].keyword_weight, 0.3);
}

// a is already held, and the second n is a repeat whose 0.8 is ignored, so n keeps 0.5 × 0.9 =
// 0.45. Ids that are missing, empty, a number, a boolean or null are dropped. The planning search
// finds n already added, so only p is new.
TEST_F(Reflection, SkipsHitsSeenOrWithoutId) {
  store->hits_by_query["budget"] =
      Json::array({hit("a", 0.9), hit("n", 0.5), hit("n", 0.8), {{"content", "no id"}},
                   {{"id", ""}}, {{"id", 0}}, {{"id", false}}, {{"id", nullptr}}});
  store->hits_by_query["planning"] = Json::array({hit("n", 0.9), hit("p", 0.1)});
  const Json initial = Json::array({hit("a", 0.2)});
  const Json out = retriever(1)._retrieve_with_reflection(
      "agent", "q", memories, initial, analysis_of({"budget", "planning"}), 10);
  EXPECT_EQ(store->queries(), (std::vector<std::string>{"budget", "planning", "budget planning"}));
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"n", "a", "p"}));
  EXPECT_DOUBLE_EQ(out.at(0).at("hybrid_score").get<double>(), 0.45);
  EXPECT_EQ(out.at(1).at("hybrid_score"), 0.2);  // an initial hit keeps its score
}

// Three hits stay under target_k 5 after the first round, so the second round repeats the query
// and finds a already held. a's 0.2 becomes 0.18, which places it between y at 0.3 and z at 0.1.
TEST_F(Reflection, EveryRoundSendsTheSameQueriesWhileShort) {
  store->hits_by_query["budget"] = Json::array({hit("a", 0.2)});
  const Json initial = Json::array({hit("z", 0.1), hit("y", 0.3)});
  const Json out = retriever(2)._retrieve_with_reflection("agent", "q", memories, initial,
                                                           analysis_of({"budget"}), 5);
  EXPECT_EQ(store->queries(), (std::vector<std::string>{"budget", "budget"}));
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"y", "a", "z"}));
}

// Unlike the no-round case, a round that finds only z, already held, still returns the list
// sorted.
TEST_F(Reflection, RoundWithNothingNewStillSorts) {
  store->hits_by_query["budget"] = Json::array({hit("z", 0.1)});
  const Json initial = Json::array({hit("z", 0.1), hit("y", 0.3)});
  const Json out = retriever(1)._retrieve_with_reflection("agent", "q", memories, initial,
                                                           analysis_of({"budget"}), 5);
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"y", "z"}));
}

// An object, a list holding a non-object and a bare string all fail as the store's answer.
TEST_F(Reflection, StoreAnswerThatIsNoListOfHitsIsAnError) {
  for (const Json& answer : {Json::object(), Json::array({1}), Json("hits")}) {
    store->hits_by_query["budget"] = answer;
    EXPECT_THROW(retriever(1)._retrieve_with_reflection("agent", "q", memories, Json::array(),
                                                         analysis_of({"budget"}), 5),
                 InvalidInputError)
        << answer.dump();
  }
}

}  // namespace
}  // namespace nurvex::conversation::retrieval
