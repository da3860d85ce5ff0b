// Vectors and hybrid search, against a loopback embedding service whose vectors count words.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"
#include "tests/nurvex/memory_store/store_fixture.hpp"
#include "tests/nurvex/word_embedding_service.hpp"

namespace nurvex::memory_store {
namespace {

using tests::nurvex_support::WordEmbeddingService;

// Fixture for vector tests: each test gets a fresh word-counting service, so request counts and
// failure settings start clean.
class HybridSearchTest : public testing::MemoryStoreTest {
 protected:
  // Opens a store on the fixture's root with vectors enabled, sending its embedding requests to
  // the loopback service.
  std::unique_ptr<LocalMemoryStore> open_vector_store() {
    return std::make_unique<LocalMemoryStore>(root_.string(), true, service_.client());
  }
  // Reads the agent's embedded_memories from get_vector_stats, the count of memories that hold a
  // vector.
  std::int64_t embedded(LocalMemoryStore& store, const char* agent = "a") {
    return store.get_vector_stats(agent)["embedded_memories"].get<std::int64_t>();
  }

  common::LogCapture quiet_;  // the client's "[Embedding] " lines of the failing cases
  WordEmbeddingService service_;
};

// With vectors off, hybrid search must give exactly the keyword hits, with no hybrid_score, and
// the stats report the store as not enabled, with a null dimension.
TEST_F(HybridSearchTest, WithoutVectorsHybridSearchGivesTheKeywordHits) {
  auto store = open_store();
  store->add_memory("a", {.content = "User likes Python programming"});
  store->add_memory("a", {.content = "Python snakes"});
  const Json hits = store->hybrid_search_memory("a", "python programming", 3);
  // Comparing whole Json values checks both the order of hits and every field they carry.
  EXPECT_EQ(hits, store->search_memory("a", "python programming", 3));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_FALSE(hits[0].contains("hybrid_score"));
  EXPECT_EQ(store->get_vector_stats("a"), Json({{"enabled", false},
                                                {"agent_id", "a"},
                                                {"total_memories", 2},
                                                {"embedded_memories", 0},
                                                {"dimension", nullptr}}));
}

// A memory is embedded from its content or its lossless_restatement; one with a topic alone is not
// sent, so three adds make two requests, and 64 is the service's default vector size.
TEST_F(HybridSearchTest, EachMemoryIsEmbeddedOnceWhenAdded) {
  auto store = open_vector_store();
  store->add_memory("a", {.content = "content only"});
  store->add_memory("a", {.content = "c", .lossless_restatement = "restated"});
  store->add_memory("a", {.topic = "no text at all"});
  // Exactly two requests means no memory was embedded twice and the topic-only memory made no
  // request.
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(store->get_vector_stats("a"), Json({{"enabled", true},
                                                {"agent_id", "a"},
                                                {"total_memories", 3},
                                                {"embedded_memories", 2},
                                                {"dimension", 64}}));
}

// Three memories, of which only the first shares words with the query; every hit must carry
// keyword, semantic and hybrid scores.
TEST_F(HybridSearchTest, HitsCarryTheThreeScoresBestFirst) {
  auto store = open_vector_store();
  const std::string python = store->add_memory(
      "a", {.content = "User likes Python programming", .topic = "technical"});
  const std::string color = store->add_memory("a", {.content = "User's favorite color is blue"});
  const std::string mode = store->add_memory("a", {.content = "User prefers dark mode"});

  const Json hits = store->hybrid_search_memory("a", "Python programming language", 3);
  ASSERT_EQ(ids_of(hits).front(), python);
  // Only one memory shares a word with the query, yet all three come back because each has some
  // vector similarity to it.
  ASSERT_EQ(hits.size(), 3u);  // every memory is somewhat similar
  for (const auto& hit : hits) {
    const double hybrid = hit["hybrid_score"].get<double>();
    EXPECT_EQ(hit["score"], hit["hybrid_score"]);
    // The hybrid score is 0.6 × semantic plus 0.4 × keyword: for example, semantic 0.8 and keyword
    // 1.0 give 0.48 + 0.4 = 0.88.
    EXPECT_NEAR(hybrid,
                0.6 * hit["semantic_score"].get<double>() + 0.4 * hit["keyword_score"].get<double>(),
                1e-12);
  }
  // The best keyword hit scores 1.0, and a memory holding none of the query's words scores 0.0 on
  // the keyword side.
  EXPECT_EQ(hits[0]["keyword_score"], 1.0);  // the best keyword hit
  EXPECT_EQ(hits[1]["keyword_score"], 0.0);
  EXPECT_GT(hits[0]["hybrid_score"].get<double>(), hits[1]["hybrid_score"].get<double>());
  EXPECT_GE(hits[1]["hybrid_score"].get<double>(), hits[2]["hybrid_score"].get<double>());
  // Once the four score keys are removed, a hit must equal the stored record exactly, so a search
  // adds nothing else.
  Json record = hits[0];
  for (const char* key : {"score", "hybrid_score", "semantic_score", "keyword_score"}) {
    record.erase(key);
  }
  EXPECT_EQ(record, store->get_memory_by_id("a", python));

  // Without a shared word only the vectors rank the memories.
  const Json semantic_only = store->hybrid_search_memory("a", "blue color", 1);
  // A top_k of 1 keeps only the best hit, the color memory.
  ASSERT_EQ(ids_of(semantic_only), std::vector<std::string>{color});
  // "zebra" matches no stored word, yet the vectors still rank two memories, both with a keyword
  // score of 0.
  EXPECT_EQ(store->hybrid_search_memory("a", "zebra", 2).size(), 2u);
  EXPECT_EQ(store->hybrid_search_memory("a", "zebra", 2)[0]["keyword_score"], 0.0);
  // A top_k of 0 and an unknown agent both give an empty array rather than an error.
  EXPECT_EQ(store->hybrid_search_memory("a", "python", 0), Json::array());
  EXPECT_EQ(store->hybrid_search_memory("nobody", "python", 3), Json::array());
  (void)mode;
}

// When the query itself cannot be embedded, hybrid search falls back to exactly the keyword hits,
// which carry a plain score and no hybrid_score.
TEST_F(HybridSearchTest, FailedQueryEmbeddingFallsBackToKeywordHits) {
  auto store = open_vector_store();
  store->add_memory("a", {.content = "User likes Python programming"});
  store->add_memory("a", {.content = "dark mode"});
  service_.set_failing(true);
  const Json hits = store->hybrid_search_memory("a", "python", 3);
  EXPECT_EQ(hits, store->search_memory("a", "python", 3));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].contains("score"));
  EXPECT_FALSE(hits[0].contains("hybrid_score"));
}

TEST_F(HybridSearchTest, FailedEmbeddingIsNotStoredAndIsRetriedOnceTheServiceAnswers) {
  auto store = open_vector_store();
  // The service fails only for texts holding "flaky", so the first add stores no vector and the
  // second does.
  service_.fail_texts_containing("flaky");
  store->add_memory("a", {.content = "flaky first"});
  store->add_memory("a", {.content = "steady second"});
  EXPECT_EQ(embedded(*store), 1);

  // While the service is down nothing is retried and nothing is stored.
  service_.set_failing(true);
  // The query's embedding fails here, and the search stores no vector for the memory left without
  // one.
  store->hybrid_search_memory("a", "first", 5);
  EXPECT_EQ(embedded(*store), 1);

  // Up again (the text still fails): the query works, the flaky memory is tried and left out.
  service_.set_failing(false);
  // The query now embeds, the flaky memory is tried again and fails again, and it stays without a
  // vector.
  const Json partial = store->hybrid_search_memory("a", "first", 5);
  EXPECT_EQ(embedded(*store), 1);
  ASSERT_EQ(partial.size(), 2u);
  EXPECT_EQ(partial[0]["content"], "flaky first");  // found by its keyword
  // A memory without a vector gets a semantic score of 0 but still comes first, on its keyword
  // match.
  EXPECT_EQ(partial[0]["semantic_score"], 0.0);

  service_.fail_texts_containing("");
  const Json complete = store->hybrid_search_memory("a", "first", 5);
  // The next search after the change embeds the flaky memory, raising the count to 2 and giving it
  // a real semantic score.
  EXPECT_EQ(embedded(*store), 2);
  EXPECT_GT(complete[0]["semantic_score"].get<double>(), 0.5);
}

// The only memory was added while the service was down and still fails when retried, so no memory
// has a vector and the plain keyword hits come back.
TEST_F(HybridSearchTest, WhenNoMemoryHasAVectorKeywordHitsAreGiven) {
  auto store = open_vector_store();
  service_.set_failing(true);
  store->add_memory("a", {.content = "python one"});
  service_.set_failing(false);
  service_.fail_texts_containing("python one");
  const Json hits = store->hybrid_search_memory("a", "python", 3);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].contains("hybrid_score"));
}

// Imported memories are embedded like added ones, again skipping the one without text, and
// deleting a memory removes its vector from the count.
TEST_F(HybridSearchTest, VectorsFollowImportsAndDeletes) {
  auto store = open_vector_store();
  const Json result = store->import_memories(
      "a", {{"memories", {{{"content", "one"}}, {{"content", "two"}}, {{"topic", "none"}}}}});
  ASSERT_EQ(result["status"], "OK");
  EXPECT_EQ(embedded(*store), 2);
  // Index 1 of the listing is taken as "two", and the next line asserts it before the delete
  // relies on it.
  const Json two = store->list_memories("a")[1];
  ASSERT_EQ(two["content"], "two");
  ASSERT_TRUE(store->delete_memory("a", two["id"].get<std::string>()));
  EXPECT_EQ(embedded(*store), 1);
}

// The vectors a search compares are kept in memory between searches; they follow this
// instance's writes and those of another connection on the same database.
TEST_F(HybridSearchTest, SearchesSeeEveryWriteOfThisAndOtherInstances) {
  auto store = open_vector_store();
  const std::string green = store->add_memory("a", {.content = "green tea"});
  ASSERT_EQ(ids_of(store->hybrid_search_memory("a", "tea", 5)), std::vector<std::string>{green});

  // A second instance on the same root, with its own connection; its writes must reach the vectors
  // the first instance keeps in memory.
  auto other = open_vector_store();
  const std::string black = other->add_memory("a", {.content = "black tea"});
  // Both memories score above 0.5, so the first instance compared the other's new vector and did
  // not treat it as missing.
  Json hits = store->hybrid_search_memory("a", "tea", 5);
  ASSERT_EQ(hits.size(), 2u);
  for (const Json& hit : hits)
    EXPECT_GT(hit["semantic_score"].get<double>(), 0.5) << hit["content"];

  const std::string oolong = store->add_memory("a", {.content = "oolong tea"});
  EXPECT_EQ(store->hybrid_search_memory("a", "oolong", 1)[0]["id"], oolong);
  ASSERT_TRUE(store->delete_memory("a", green));
  ASSERT_TRUE(other->delete_memory("a", black));
  // One delete came from this instance and one from the other, and neither deleted memory may
  // still be found through kept vectors.
  hits = store->hybrid_search_memory("a", "tea", 5);
  EXPECT_EQ(ids_of(hits), std::vector<std::string>{oolong});

  // A replacing import by the other instance swaps out all of agent a's memories, and the first
  // instance must see only the new one, with its vector.
  ASSERT_EQ(other->import_memories("a", {{"memories", {{{"content", "tea ceremony"}}}}},
                                   "replace")["status"],
            "OK");
  hits = store->hybrid_search_memory("a", "tea", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["content"], "tea ceremony");
  EXPECT_GT(hits[0]["semantic_score"].get<double>(), 0.5);
  // The same replace made through this instance must also drop the kept vector of "tea ceremony".
  ASSERT_EQ(
      store->import_memories("a", {{"memories", {{{"content", "mint tea"}}}}}, "replace")["status"],
      "OK");
  EXPECT_EQ(field_of(store->hybrid_search_memory("a", "tea", 5), "content"),
            std::vector<std::string>{"mint tea"});
}

TEST_F(HybridSearchTest, WeightedSearchScoresEveryMemoryWithTheGivenWeights) {
  auto store = open_vector_store();
  store->add_memory("a", {.content = "green tea in the morning"});
  store->add_memory("a", {.content = "coffee at noon"});
  store->add_memory("b", {.content = "green tea for b"});

  // With weights 1.0 and 0.0, the hybrid score equals the semantic score, and both memories of a
  // come back while b's memory does not.
  const Json semantic_only = store->weighted_search_memory("a", "green tea", 5, 1.0, 0.0);
  ASSERT_EQ(semantic_only.size(), 2u);  // the constant slot makes every cosine positive
  for (const Json& hit : semantic_only) {
    EXPECT_EQ(hit["hybrid_score"], hit["semantic_score"]);
    EXPECT_EQ(hit["score"], hit["hybrid_score"]);
  }
  // With weights 0.0 and 1.0, "coffee at noon" scores 0 on the only counted side and is left out.
  const Json keyword_only = store->weighted_search_memory("a", "green tea", 5, 0.0, 1.0);
  ASSERT_EQ(keyword_only.size(), 1u);
  EXPECT_EQ(keyword_only[0]["content"], "green tea in the morning");
  EXPECT_EQ(keyword_only[0]["keyword_score"], 1.0);
  // A top_k of 0 gives an empty array whatever the weights.
  EXPECT_EQ(store->weighted_search_memory("a", "green tea", 0, 0.6, 0.4), Json::array());

  // Without vectors the semantic side is 0 and the keyword side alone ranks.
  auto plain = open_store();
  const Json keyword_hits = plain->weighted_search_memory("a", "coffee", 5, 0.6, 0.4);
  ASSERT_EQ(keyword_hits.size(), 1u);
  EXPECT_EQ(keyword_hits[0]["semantic_score"], 0.0);
  EXPECT_DOUBLE_EQ(keyword_hits[0]["hybrid_score"].get<double>(), 0.4);
  // A query made of stop words alone has no keyword terms, and with no semantic side nothing is
  // returned.
  EXPECT_EQ(plain->weighted_search_memory("a", "what is it about", 5, 0.6, 0.4), Json::array());
}

// A database written before the store kept its list of memories without vectors: those
// memories are still embedded by the next hybrid search.
TEST_F(HybridSearchTest, MemoriesOfAnOlderDatabaseAreEmbeddedWhenSearched) {
  // The memory is stored without vectors, and the tables and triggers that track unembedded
  // memories are then dropped with user_version set to 1.
  open_store()->add_memory("a", {.content = "stored without vectors"});
  {
    // The raw connection lives only in this block, so it is closed before the vector store opens
    // the database.
    Database db(root_ / DATABASE_FILE_NAME, BUSY_TIMEOUT_MS);
    db.exec(
        "DROP TRIGGER memory_waits_for_vector; DROP TRIGGER memory_has_vector;"
        "DROP TABLE memories_without_vectors; PRAGMA user_version = 1");
  }
  auto store = open_vector_store();
  // Opening the store embeds nothing by itself; the memory waits for a search.
  EXPECT_EQ(embedded(*store), 0);
  // The search embeds the memory and uses its new vector in the same call, giving a positive
  // semantic score.
  const Json hits = store->hybrid_search_memory("a", "vectors", 5);
  EXPECT_EQ(embedded(*store), 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_GT(hits[0]["semantic_score"].get<double>(), 0.0);
}

// A service that answers vectors of another size (the user switched models): the memories'
// vectors of the old size are never compared with its queries, and are embedded again.
TEST_F(HybridSearchTest, AMemoryWithAVectorOfAnotherSizeIsEmbeddedAgainWhenSearched) {
  {
    // This store is destroyed at the end of the block, before a store using the 32-wide service
    // opens the database.
    auto old_model = open_vector_store();
    old_model->add_memory("a", {.content = "User likes Python programming"});
    old_model->add_memory("a", {.content = "User prefers dark mode"});
  }
  WordEmbeddingService other_model(32);
  const auto vector_sizes = [&] {
    Database db(root_ / DATABASE_FILE_NAME, BUSY_TIMEOUT_MS);
    // Each vector element takes 8 bytes, so a 512-byte blob reads as 64.
    auto query = db.prepare("SELECT length(vector) / 8 FROM memory_vectors ORDER BY memory_seq");
    std::vector<std::int64_t> sizes;
    while (query.step()) sizes.push_back(query.column_int64(0));
    return sizes;
  };
  EXPECT_EQ(vector_sizes(), (std::vector<std::int64_t>{64, 64}));

  LocalMemoryStore store(root_.string(), true, other_model.client());
  // Both stored vectors are 64 wide and the query vector is 32, so both memories are embedded
  // again before being compared.
  const Json hits = store.hybrid_search_memory("a", "dark mode", 5);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["content"], "User prefers dark mode");
  EXPECT_GT(hits[0]["semantic_score"].get<double>(), 0.5);
  EXPECT_GT(hits[1]["semantic_score"].get<double>(), 0.0);
  // The old vectors were replaced in the database, not just skipped for this search.
  EXPECT_EQ(vector_sizes(), (std::vector<std::int64_t>{32, 32}));
  const std::size_t calls = other_model.request_count();
  store.weighted_search_memory("a", "python", 5, 0.6, 0.4);
  // The second search sends only its query, since the memories' vectors now match the service's
  // size.
  EXPECT_EQ(other_model.request_count(), calls + 1);  // the query alone
}

}  // namespace
}  // namespace nurvex::memory_store
