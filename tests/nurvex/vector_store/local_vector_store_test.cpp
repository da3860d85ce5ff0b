/*
 * These tests run LocalVectorStore's keyword, semantic and hybrid search over memory lists the
 * caller passes in, using a WordEmbeddingService whose client the store holds. The service counts
 * requests and can be switched to failing. Keyword search never calls the service. Semantic search
 * skips memories without text and returns an empty list when the service fails. Hybrid search by
 * default weighs the non-negative cosine at 0.6 and the keyword score at 0.4. A final test checks
 * that the memory store's weighted search scores its stored memories exactly as hybrid_search
 * scores the listed ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "nurvex/vector_store/local_vector_store.hpp"
#include "tests/embedding/test_support.hpp"
#include "tests/nurvex/word_embedding_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::vector_store {
namespace {

using tests::nurvex_support::WordEmbeddingService;

std::vector<std::string> ids_of(const Json& hits) {
  std::vector<std::string> ids;
  // at() throws on a hit that has no "id", rather than adding a null.
  for (const auto& hit : hits) ids.push_back(hit.at("id").get<std::string>());
  return ids;
}

class VectorStoreTest : public ::testing::Test {
 protected:
  // Declared before the store, whose client points at it.
  WordEmbeddingService service_;
  LocalVectorStore store_{"unused-root", service_.client()};
  common::LogCapture quiet_;  // the client's "[Embedding] " lines of the failing cases
  // "python" matches by content and "color" only through lossless_restatement. "mode" matches
  // "python" only through its keywords. "empty" has only a topic.
  const Json memories_ = {
      {{"id", "python"},
       {"content", "User likes Python programming"},
       {"persons", Json::array()},
       {"created_at", "2024-05-01T10:00:00"}},
      {{"id", "color"},
       {"content", "c"},
       {"lossless_restatement", "Alice said her favorite color is blue"},
       {"persons", {"Alice"}}},
      {{"id", "mode"}, {"content", "User prefers dark mode"}, {"keywords", {"python"}}},
      {{"id", "empty"}, {"topic", "nothing to embed"}},
  };
};

TEST_F(VectorStoreTest, KeywordSearchScoresTheGivenMemories) {
  // Both words are in python's content, while mode matches only one through its keyword, so python
  // ranks first.
  const Json hits = store_.keyword_search("python programming", memories_, 5);
  ASSERT_EQ(ids_of(hits), (std::vector<std::string>{"python", "mode"}));
  EXPECT_GT(hits[0]["score"].get<double>(), hits[1]["score"].get<double>());
  Json record = hits[0];
  record.erase("score");
  // A hit is the original record plus a "score" field.
  EXPECT_EQ(record, memories_[0]);
  // "nothing" appears only in empty's topic, so keyword search reads the topic even though
  // semantic search treats that record as having no text.
  EXPECT_EQ(ids_of(store_.keyword_search("nothing", memories_, 5)), std::vector<std::string>{"empty"});
  EXPECT_EQ(store_.keyword_search("python", memories_, 1).size(), 1u);
  EXPECT_EQ(store_.keyword_search("python", memories_, 0), Json::array());
  EXPECT_EQ(store_.keyword_search("python", Json::array(), 5), Json::array());
  EXPECT_EQ(service_.request_count(), 0u);  // keyword search embeds nothing
}

TEST_F(VectorStoreTest, KeywordQueriesHoldingSearchSyntaxAreReadAsWords) {
  for (const char* query : {"\"", "python\"", "*", "NEAR(python blue)", "-python", "((python",
                            "AND OR NOT", "content:blue", "^blue", ""}) {
    // Quotes, operators, column prefixes and brackets are read as plain words, so no query throws.
    EXPECT_NO_THROW(store_.keyword_search(query, memories_, 5)) << query;
  }
  EXPECT_EQ(ids_of(store_.keyword_search("-blue))", memories_, 5)),
            std::vector<std::string>{"color"});
  // "*" holds no word, so nothing matches.
  EXPECT_EQ(store_.keyword_search("*", memories_, 5), Json::array());
}

TEST_F(VectorStoreTest, EqualKeywordScoresKeepTheListOrder) {
  const Json twins = {{{"id", "1"}, {"content", "twin"}},
                      {{"id", "2"}, {"content", "twin"}},
                      {{"id", "3"}, {"content", "twin"}}};
  // With equal scores the hits keep the order of the input list.
  EXPECT_EQ(ids_of(store_.keyword_search("twin", twins, 5)),
            (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(VectorStoreTest, SemanticSearchRanksByCosineAndSkipsMemoriesWithoutText) {
  const Json hits = store_.semantic_search("agent", "favorite color blue", memories_, 5);
  // The three hits exclude "empty", which has no text to embed.
  ASSERT_EQ(ids_of(hits).size(), 3u);  // "empty" has no text
  EXPECT_EQ(ids_of(hits).front(), "color");
  EXPECT_GT(hits[0]["score"].get<double>(), hits[1]["score"].get<double>());
  EXPECT_FALSE(hits[0].contains("hybrid_score"));
  EXPECT_EQ(store_.semantic_search("agent", "blue", memories_, 1).size(), 1u);

  service_.set_failing(true);
  // A failing service gives an empty list, not an exception.
  EXPECT_EQ(store_.semantic_search("agent", "blue", memories_, 5), Json::array());
}

TEST_F(VectorStoreTest, HybridSearchCombinesWeightedScores) {
  const Json hits = store_.hybrid_search("agent", "python programming", memories_, 10);
  ASSERT_EQ(ids_of(hits).front(), "python");
  for (const auto& hit : hits) {
    EXPECT_EQ(hit["score"], hit["hybrid_score"]);
    EXPECT_NEAR(hit["hybrid_score"].get<double>(),
                0.6 * std::max(0.0, hit["semantic_score"].get<double>()) +
                    0.4 * hit["keyword_score"].get<double>(),
                1e-12);
  }
  EXPECT_EQ(hits[0]["keyword_score"], 1.0);

  // Keyword weight alone: the keyword order; semantic weight alone: the cosine order.
  const Json keyword_only = store_.hybrid_search("agent", "python", memories_, 10, 0.0, 1.0);
  EXPECT_EQ(ids_of(keyword_only), ids_of(store_.keyword_search("python", memories_, 10)));
  const Json semantic_only =
      store_.hybrid_search("agent", "favorite color blue", memories_, 10, 1.0, 0.0);
  EXPECT_EQ(ids_of(semantic_only),
            ids_of(store_.semantic_search("agent", "favorite color blue", memories_, 10)));

  EXPECT_EQ(store_.hybrid_search("agent", "python", memories_, 0), Json::array());
}

TEST_F(VectorStoreTest, HybridSearchWithoutTheServiceRanksByKeywords) {
  service_.set_failing(true);
  const Json hits = store_.hybrid_search("agent", "python programming", memories_, 10);
  ASSERT_EQ(ids_of(hits), (std::vector<std::string>{"python", "mode"}));
  EXPECT_EQ(hits[0]["semantic_score"], 0.0);
  // Without the service the semantic score is 0, so the top keyword score of 1.0 gives 0.6 × 0 +
  // 0.4 × 1.0 = 0.4.
  EXPECT_DOUBLE_EQ(hits[0]["hybrid_score"].get<double>(), 0.4);
}

TEST_F(VectorStoreTest, EmptyMemoriesAreAnsweredWithoutTheService) {
  EXPECT_EQ(store_.hybrid_search("agent", "python", Json::array(), 5), Json::array());
  EXPECT_EQ(store_.semantic_search("agent", "python", Json::array(), 5), Json::array());
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(VectorStoreTest, MemoriesMustBeAListOfObjects) {
  // Each search refuses null, an object, a string, and a list with a non-object in it.
  for (const Json& bad : {Json(), Json::object(), Json("x"), Json({Json::object(), 3})}) {
    EXPECT_THROW(store_.keyword_search("x", bad, 5), InvalidInputError) << bad.dump();
    EXPECT_THROW(store_.semantic_search("a", "x", bad, 5), InvalidInputError);
    EXPECT_THROW(store_.hybrid_search("a", "x", bad, 5), InvalidInputError);
  }
}

// The memory store's own weighted search over an agent's stored memories gives the hits and
// scores that this store gives for the whole list of those memories.
TEST_F(VectorStoreTest, StoredMemorySearchScoresAsTheWholeListIsScored) {
  tests::support::TempDir root("stored-search");
  // The memory store uses the same embedding client, so both sides get the same vectors.
  memory_store::LocalMemoryStore memories(root.path().string(), true, service_.client());
  for (const char* text : {"Ann drinks green tea every morning", "Ann prefers oolong tea to coffee",
                           "Bob works as a nurse", "The deadline at work is Friday",
                           "Bob and Ann plan a trip to Lisbon", "tea tea tea"}) {
    memories.add_memory("a", {.content = text, .persons = {"Ann"}, .topic = "life"});
  }
  // A limit of 100 lists all six memories, so hybrid_search scores the same set the stored search
  // scores.
  const Json all = memories.list_memories("a", {.limit = 100});
  for (const char* query : {"green tea", "What did Bob say about work?", "Lisbon trip", "Ann",
                            "the weather is nice", "what is it"}) {
    SCOPED_TRACE(query);
    const Json listed = store_.hybrid_search("a", query, all, 4, 0.7, 0.3);
    const Json stored = memories.weighted_search_memory("a", query, 4, 0.7, 0.3);
    ASSERT_EQ(ids_of(stored), ids_of(listed));
    for (std::size_t i = 0; i < stored.size(); ++i) {
      for (const char* key : {"score", "hybrid_score", "semantic_score", "keyword_score"}) {
        EXPECT_NEAR(stored[i][key].get<double>(), listed[i][key].get<double>(), 1e-12) << key;
      }
    }
  }
}

TEST(GetVectorStore, GivesOneStoreOnTheProcessWideClient) {
  embedding::testing::CleanEnvironment environment;
  environment.set("REMOTE_EMBEDDING_URL", "http://127.0.0.1:1/embed");
  // The process-wide client is reset before the store is first requested and again after, so the
  // store is built while this environment is set and later tests do not keep that client.
  embedding::reset_embedding_client();
  const auto store = get_vector_store();
  // Repeated calls return the same store pointer.
  EXPECT_EQ(store, get_vector_store());
  EXPECT_EQ(store->root_path(), "./.nurvex_data");
  EXPECT_EQ(store->embedding_client(), embedding::get_embedding_client());
  embedding::reset_embedding_client();
}

}  // namespace
}  // namespace nurvex::vector_store
