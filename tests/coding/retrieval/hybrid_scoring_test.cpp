/*
 * Drives CodingHybridRetriever::_hybrid_search_chunks over stores built by RetrievalFixture, which
 * saves an agent's file contexts and vectors and maps each question text to a fixed query vector.
 * Each hit carries file_path, the chunk and a score rounded to three decimals. That score adds
 * three parts: the cosine against the query vector times a weight chosen by the question's intent,
 * the keyword score times one minus that weight, and any line boost. The tests fix exact scores
 * and ranking, then check file filters, agreement with a fresh retriever after the stores change,
 * concurrent use, and malformed or unreadable input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "retrieval_fixture.hpp"

namespace nurvex::coding::retrieval {
namespace {

using common::Json;
using testing::Numbers;
using testing::RetrievalFixture;

// Three chunks in two files. For the question "parse config loader" (three content words:
// intent "concept", vector weight alpha = 0.55), each keyword in the text bag of one chunk:
//  - reader: "config" in its summary, "parse" in its content: keyword score 0.71666...;
//  - settings: "loader" in its summary; "config" only through the parts of its keyword
//    ConfigLoader, which the document frequencies do not count: keyword score 0.6;
//  - helper: nothing.
const char* const CORPUS = R"J([
  {"file_path": "src/config.py", "chunks": [
    {"hash_id": "ha", "type": "function", "name": "read_settings", "summary": "Reads the config file",
     "content": "line:3 def read_settings(path):\nline:4     return parse(path)",
     "keywords": ["read_settings"], "start_line": 3, "end_line": 4, "token_count": 12,
     "language": "python", "embedding_id": "e1", "vector": [0.5]},
    {"hash_id": "hb", "type": "class", "name": "Settings", "summary": "Loader of settings",
     "content": "line:10 class Settings:\nline:11     pass",
     "keywords": ["ConfigLoader"], "start_line": 10, "end_line": 11}]},
  {"file_path": "src/util.py", "chunks": [
    {"hash_id": "hc", "type": "function", "name": "helper", "summary": "Unrelated helper",
     "content": "line:20 x = 1", "keywords": [], "start_line": 20, "end_line": 20}]}
])J";

double score_of(const Json& hit) { return hit.at("score").get<double>(); }

using Names = std::vector<std::string>;
using Scores = std::vector<double>;

Names names_of(const Json& hits) {
  Names names;
  for (const Json& hit : hits) names.push_back(hit.at("chunk").at("name"));
  return names;
}

Scores scores_of(const Json& hits) {
  Scores scores;
  for (const Json& hit : hits) scores.push_back(score_of(hit));
  return scores;
}

// With a zero query vector no cosine counts, not even for ha's stored vector: reader scores
// 0.71666 x 0.45 = 0.3225, shown as 0.322, and Settings 0.6 x 0.45 = 0.27, while helper, with no
// evidence, is left out.
TEST(HybridScoring, RefusedEmbeddingServiceLeavesKeywordEvidenceOnly) {
  RetrievalFixture fixture;  // query vector: zeros
  fixture.store_files("agent", Json::parse(CORPUS));
  fixture.store_vector("agent", "ha", {1, 0, 0, 0});

  // Keyword scores weighted by 1 - 0.55.
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 5, 0.55);
  EXPECT_EQ(names_of(hits), (Names{"read_settings", "Settings"}));
  EXPECT_EQ(scores_of(hits), (Scores{0.322, 0.27}));
}

TEST(HybridScoring, FixedVectorsAddCosineSimilarity) {
  RetrievalFixture fixture({{"parse config loader", {1, 0, 0, 0}}});
  fixture.store_files("agent", Json::parse(CORPUS));
  fixture.store_vector("agent", "ha", {0, 1, 0, 0});  // orthogonal: 0
  fixture.store_vector("agent", "hb", {3, 4, 0, 0});  // cosine 3/5
  fixture.store_vector("agent", "hc", {2, 0, 0, 0});  // cosine 1

  // Settings: 0.6 x 0.55 + 0.6 x 0.45; helper: 1 x 0.55; reader: its keyword score x 0.45.
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 5, 0.55);
  EXPECT_EQ(names_of(hits), (Names{"Settings", "helper", "read_settings"}));
  EXPECT_EQ(scores_of(hits), (Scores{0.6, 0.55, 0.322}));

  // The alpha argument weighs the vector score of a concept question.
  const Json heavier = fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 5, 0.9);
  // At 0.9, helper gets 1 x 0.9 = 0.9, Settings 0.6 x 0.9 + 0.6 x 0.1 = 0.6 and reader 0.71666 x
  // 0.1 = 0.0717, shown as 0.072; Settings does not move because its vector and keyword scores are
  // equal.
  EXPECT_EQ(names_of(heavier), (Names{"helper", "Settings", "read_settings"}));
  EXPECT_EQ(scores_of(heavier), (Scores{0.9, 0.6, 0.072}));
}

TEST(HybridScoring, HitsShowTheStoredChunkWithoutInternalKeys) {
  RetrievalFixture fixture;
  fixture.store_files("agent", Json::parse(CORPUS));
  // With a limit of 1 only the top hit remains. It lists file_path, then the chunk without
  // hash_id, token_count, language, embedding_id and vector, its other members in stored order,
  // then the score.
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 1, 0.55);
  ASSERT_EQ(hits.size(), 1u);
  // The score is spliced in through python_float_text, so the expected line fixes only the layout,
  // whatever value the hit carries.
  EXPECT_EQ(common::dump_json(hits[0], common::JsonStyle::OneLine),
            R"({"file_path": "src/config.py", "chunk": {"type": "function", "name": "read_settings", )"
            R"("summary": "Reads the config file", "content": "line:3 def read_settings(path):\nline:4 )"
            R"J(    return parse(path)", "keywords": ["read_settings"], "start_line": 3, "end_line": 4}, )J"
            R"("score": )" + common::python_float_text(score_of(hits[0])) + "}");
}

TEST(HybridScoring, NamedLineGetsTheLineIntentAndBoost) {
  RetrievalFixture fixture;
  fixture.store_files("agent", Json::parse(CORPUS));
  // "line 3": intent "line" (vector weight 0.3); keywords line (in every chunk) and 3 (in the
  // reader's content only). The reader holds both and line 3 (boost 0.9); the others hold
  // "line" only, and Settings starts near line 3 (boost 0.3).
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "line 3", 5, 0.55);
  // With vector weight 0.3 and a zero query vector the keyword share is 0.7: reader scores 1.0 x
  // 0.7 + 0.9 = 1.6, helper's 0.304 is keyword evidence alone, and Settings adds its 0.3 near-line
  // boost to the same 0.304.
  EXPECT_EQ(names_of(hits), (Names{"read_settings", "Settings", "helper"}));
  EXPECT_EQ(scores_of(hits), (Scores{1.6, 0.604, 0.304}));
}

TEST(HybridScoring, StopWordsOnlyAndNoVectorGiveNoHits) {
  RetrievalFixture fixture;
  fixture.store_files("agent", Json::parse(CORPUS));
  // Stop words leave no keywords, and the default zero query vector gives no cosine, so no chunk
  // scores anything.
  EXPECT_TRUE(fixture.retriever()._hybrid_search_chunks("agent", "what is this", 5, 0.55).empty());
}

TEST(HybridScoring, FileFiltersChooseTheSearchedFiles) {
  RetrievalFixture fixture;
  Json contexts = Json::array();
  for (const char* path : {"src/utils.py", "lib/tools/utils.py", "src/myutils.py", "lib/utils.py",
                           "src/other.py"}) {
    // Each file holds one chunk with the keyword shared, so every file matches the query and only
    // the filters decide which appear; equal scores keep the files' stored order.
    contexts.push_back({{"file_path", path},
                        {"chunks", Json::array({{{"name", "f"}, {"keywords", {"shared"}}}})}});
  }
  fixture.store_files("agent", contexts);
  const auto searched = [&](std::optional<std::string> file_filter,
                            std::optional<std::vector<std::string>> paths) {
    std::vector<std::string> files;
    for (const Json& hit : fixture.retriever()._hybrid_search_chunks("agent", "shared", 10, 0.55,
                                                                     file_filter, std::nullopt, paths)) {
      files.push_back(hit.at("file_path"));
    }
    return files;
  };
  using Files = std::vector<std::string>;
  // The filter ignores case, and myutils.py is kept, so it need not match the whole file name.
  EXPECT_EQ(searched("Utils.py", std::nullopt),
            (Files{"src/utils.py", "lib/tools/utils.py", "src/myutils.py", "lib/utils.py"}));
  EXPECT_EQ(searched("src/utils.py", std::nullopt), (Files{"src/utils.py", "lib/tools/utils.py", "src/myutils.py", "lib/utils.py"}));
  // A backslash is read as a slash, so this filter finds src/other.py.
  EXPECT_EQ(searched("src\\other.py", std::nullopt), (Files{"src/other.py"}));
  EXPECT_EQ(searched("tools/utils.py", std::nullopt),
            (Files{"src/utils.py", "lib/tools/utils.py", "src/myutils.py", "lib/utils.py"}));
  // An empty filter and an empty path list each leave all five files searched.
  EXPECT_EQ(searched("", std::nullopt).size(), 5u);
  EXPECT_EQ(searched(std::nullopt, Files{}).size(), 5u);
  EXPECT_EQ(searched(std::nullopt, Files{"src/./utils.py"}), (Files{"src/utils.py"}));
  EXPECT_EQ(searched("utils.py", Files{"lib//utils.py", "src/other.py"}), (Files{"lib/utils.py"}));
}

TEST(HybridScoring, EqualRoundedScoresKeepStoredOrder) {
  RetrievalFixture fixture({{"alpha", {1, 0, 0, 0}}});
  // Vector scores differing only after the third decimal round alike.
  fixture.store_files("agent", Json::parse(R"([
    {"file_path": "a.txt", "chunks": [{"hash_id": "v1", "name": "first"}, {"hash_id": "v2", "name": "second"}]},
    {"file_path": "b.txt", "chunks": [{"hash_id": "v3", "name": "third"}, {"hash_id": "v4", "name": "best"}]}])"));
  // Under the symbol intent's weight 0.35, cosines 0.5, 0.50004 and 0.49998 give 0.175, 0.175014
  // and 0.174993, all shown as 0.175, while best gets 0.315.
  fixture.store_vector("agent", "v1", {0.5, std::sqrt(1 - 0.25), 0, 0});
  fixture.store_vector("agent", "v2", {0.50004, std::sqrt(1 - 0.50004 * 0.50004), 0, 0});
  fixture.store_vector("agent", "v3", {0.49998, std::sqrt(1 - 0.49998 * 0.49998), 0, 0});
  fixture.store_vector("agent", "v4", {0.9, std::sqrt(1 - 0.81), 0, 0});
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "alpha", 3, 0.55);
  ASSERT_EQ(hits.size(), 3u);
  // With a limit of 3, second's slightly higher raw score does not lift it above first: ranking
  // follows the rounded score, then stored order, and third is cut.
  EXPECT_EQ(hits[0].at("chunk").at("name"), "best");
  EXPECT_EQ(hits[1].at("chunk").at("name"), "first");
  EXPECT_EQ(hits[2].at("chunk").at("name"), "second");
  EXPECT_EQ(score_of(hits[1]), score_of(hits[2]));
}

TEST(HybridScoring, VectorsAreFoundByHashIdThenEmbeddingId) {
  RetrievalFixture fixture({{"alpha", {1, 0, 0, 0}}});
  fixture.store_files("agent", Json::parse(R"([
    {"file_path": "a.txt", "chunks": [{"hash_id": "shared", "name": "one"},
                                      {"embedding_id": "emb", "name": "two"},
                                      {"hash_id": "", "embedding_id": "emb", "name": "three"},
                                      {"name": "none"}, {"hash_id": "missing", "name": "lost"}]},
    {"file_path": "b.txt", "chunks": [{"hash_id": "shared", "name": "four"}]}])"));
  // one and four share the hash_id shared across files, so both get cosine 1; two and three, with
  // no hash_id or an empty one, fall back to embedding_id emb.
  fixture.store_vector("agent", "shared", {1, 0, 0, 0});
  fixture.store_vector("agent", "emb", {1, 1, 0, 0});
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "alpha", 10, 0.55);
  // "alpha": one content word, intent "symbol", vector weight 0.35; cosines 1 and 1/sqrt(2).
  EXPECT_EQ(names_of(hits), (Names{"one", "four", "two", "three"}));
  // 0.35 / sqrt(2) = 0.24749 shows as 0.247. none has no key and lost's hash_id has no vector, and
  // neither matches a keyword, so both are absent.
  EXPECT_EQ(scores_of(hits), (Scores{0.35, 0.35, 0.247, 0.247}));
}

// A stored vector of another size than the query's was made by another model: it counts as
// missing, and its chunk is ranked as one without a vector is (here, by keywords alone).
TEST(HybridScoring, AStoredVectorOfAnotherSizeThanTheQuerysCountsAsMissing) {
  RetrievalFixture fixture({{"alpha chunk", {0.6, 0.8, 0, 0}}});
  fixture.store_files("agent", Json::parse(R"([{"file_path": "a.txt", "chunks": [
    {"hash_id": "short", "name": "short", "summary": "alpha chunk"},
    {"hash_id": "long", "name": "long", "summary": "alpha chunk"},
    {"hash_id": "none", "name": "none", "summary": "alpha chunk"},
    {"hash_id": "same", "name": "same", "summary": "alpha chunk"}]}])"));
  // The query vector has four numbers, so the one- and six-number vectors are ignored; all four
  // chunks share a summary and thus the same keyword score.
  fixture.store_vector("agent", "short", {1});
  fixture.store_vector("agent", "long", {0.6, 0.8, 0, 0, 0, 2});
  fixture.store_vector("agent", "same", {0.6, 0.8, 0, 0});
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "alpha chunk", 10, 0.55);
  ASSERT_EQ(hits.size(), 4u);
  // short, long and none tie and keep stored order; only same adds a cosine of 1.
  EXPECT_EQ(names_of(hits), (Names{"same", "short", "long", "none"}));
  EXPECT_EQ(score_of(hits[1]), score_of(hits[3]));
  EXPECT_EQ(score_of(hits[2]), score_of(hits[3]));
  EXPECT_GT(score_of(hits[0]), score_of(hits[3]));
}

TEST(HybridScoring, EditedRecordsAreSeenByTheNextSearch) {
  RetrievalFixture fixture;
  Json contexts = Json::parse(CORPUS);
  fixture.store_files("agent", contexts);
  const Json first = fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 5, 0.55);
  EXPECT_EQ(fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 5, 0.55), first);

  // The helper now mentions the loader; the settings chunk loses its summary.
  contexts[1]["chunks"][0]["summary"] = "Helper for the loader";
  contexts[0]["chunks"][1]["summary"] = nullptr;
  // Storing again replaces the agent's contexts, and the next search through the same retriever
  // must reflect the change.
  fixture.store_files("agent", contexts);
  const Json second = fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 5, 0.55);

  // A fresh retriever, with nothing remembered, agrees.
  CodingHybridRetriever fresh(fixture.store(), fixture.vector_store());
  // A retriever built over the same stores has nothing retained, so matching it shows the shared
  // retriever kept no stale keyword data.
  EXPECT_EQ(fresh._hybrid_search_chunks("agent", "parse config loader", 5, 0.55), second);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_NE(second, first);
  std::vector<std::string> names;
  for (const Json& hit : second) names.push_back(hit.at("chunk").at("name"));
  // Settings keeps "config" and "loader" through its keyword's parts; the helper matches
  // "loader" in its summary only.
  EXPECT_EQ(names, (std::vector<std::string>{"read_settings", "Settings", "helper"}));
}

TEST(HybridScoring, SearchesAfterAnUnfilteredOneAgreeWithAFreshRetriever) {
  RetrievalFixture fixture({{"parse config loader", {1, 0, 0, 0}}});
  fixture.store_files("agent", Json::parse(CORPUS));
  fixture.store_vector("agent", "hb", {3, 4, 0, 0});
  const struct {
    std::optional<std::string> file_filter;
    std::optional<std::vector<std::string>> paths;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"util.py", std::nullopt},
      {std::nullopt, std::vector<std::string>{"src/config.py"}},
      {"config.py", std::vector<std::string>{"src/util.py"}},
  };
  // Each round first runs an unfiltered search through the shared retriever, then compares every
  // filtered case with a retriever built just now over the same stores.
  const auto agree = [&] {
    fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 5, 0.55);
    CodingHybridRetriever fresh(fixture.store(), fixture.vector_store());
    for (const auto& c : cases) {
      EXPECT_EQ(fixture.retriever()._hybrid_search_chunks("agent", "parse config loader", 5, 0.55,
                                                          c.file_filter, std::nullopt, c.paths),
                fresh._hybrid_search_chunks("agent", "parse config loader", 5, 0.55,
                                            c.file_filter, std::nullopt, c.paths))
          << c.file_filter.value_or("-");
    }
  };
  agree();
  // A changed vector is a new vector snapshot: nothing kept from before is used.
  fixture.store_vector("agent", "hb", {0, 1, 0, 0});
  agree();
}

TEST(HybridScoring, ConcurrentSearchesAgreeWithASerialOne) {
  RetrievalFixture fixture({{"parse config loader", {1, 0, 0, 0}}, {"line 3", {0, 1, 0, 0}}});
  fixture.store_files("agent", Json::parse(CORPUS));
  fixture.store_vector("agent", "hb", {3, 4, 0, 0});
  const std::vector<std::string> queries = {"parse config loader", "line 3"};
  std::vector<Json> expected;
  {
    // The expected hits come from a separate retriever queried before any thread starts.
    CodingHybridRetriever serial(fixture.store(), fixture.vector_store());
    for (const std::string& q : queries) expected.push_back(serial._hybrid_search_chunks("agent", q, 5, 0.55));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Four threads run ten rounds each on the shared retriever, alternating the two queries by
    // thread and round; each writes only its own mismatch slot, so the counts need no lock.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        const std::size_t q = static_cast<std::size_t>(t + round) % queries.size();
        if (fixture.retriever()._hybrid_search_chunks("agent", queries[q], 5, 0.55) != expected[q]) {
          ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

TEST(HybridScoring, OddChunksDoNotFailTheSearch) {
  RetrievalFixture fixture;
  fixture.store_files("agent", Json::parse(R"([
    {"file_path": "a.txt", "chunks": [
      {"name": null, "summary": null, "content": null, "type": null, "keywords": null,
       "start_line": "x", "end_line": null},
      "not a chunk", 7,
      {"name": "widget", "keywords": ["widget", 3]}]},
    {"file_path": "b.txt", "chunks": "not a list"},
    {"chunks": [{"name": "nameless_file_widget"}]}])"));
  // Null members, non-dictionary chunks, a chunks value that is not a list and a number inside
  // keywords do not fail the search; only widget and nameless_file_widget match.
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "widget", 5, 0.55);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].at("file_path"), "a.txt");
  // A context without file_path reports its hits under the empty path.
  EXPECT_EQ(hits[1].at("file_path"), "");
}

TEST(HybridScoring, UnreadableFileContextsReachTheCaller) {
  RetrievalFixture fixture;
  // Storing an empty list creates the agent's directory, whose contexts file the corrupt text then
  // overwrites.
  fixture.store_files("agent", Json::array());
  std::ofstream(fixture.root() / "agents" / "agent" / "file_contexts.json") << "{not json";
  // The parse failure comes back through the public search as an Error rather than as an empty
  // result.
  EXPECT_THROW(fixture.retriever().search("agent", "anything"), Error);
}

TEST(HybridScoring, TheHitThresholdIsOnTheUnroundedScore) {
  RetrievalFixture fixture({{"alpha", {1, 0, 0, 0}}});
  fixture.store_files("agent", Json::parse(R"([{"file_path": "a.txt", "chunks": [
    {"hash_id": "above", "name": "above"}, {"hash_id": "below", "name": "below"}]}])"));
  // "alpha": intent "symbol", vector weight 0.35; no keyword matches. Both scores would show
  // as 0.01, yet only the first reaches the threshold.
  fixture.store_vector("agent", "above", {3, 100, 0, 0});  // 0.35 x cosine = 0.010495...
  fixture.store_vector("agent", "below", {1, 35, 0, 0});   // 0.35 x cosine = 0.009995...

  // Cosines 3/sqrt(10009) and 1/sqrt(1226) give 0.010495 and 0.009996, straddling 0.01; only the
  // unrounded value decides which hit passes, and the kept one still shows 0.01.
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "alpha", 5, 0.55);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].at("chunk").at("name"), "above");
  EXPECT_EQ(score_of(hits[0]), 0.01);
}

TEST(HybridScoring, APerfectMatchScoresAboveOne) {
  RetrievalFixture fixture({{"line 5 parse", {1, 0, 0, 0}}});
  fixture.store_files("agent", Json::parse(R"([{"file_path": "a.txt", "chunks": [
    {"hash_id": "h", "name": "parse", "content": "line:5 parse", "start_line": 5, "end_line": 5}]}])"));
  fixture.store_vector("agent", "h", {1, 0, 0, 0});
  // Intent "line" (vector weight 0.3); cosine 1.0; every keyword (line, 5, parse) in the content
  // and the whole name matched: keyword score capped at 1.0; line 5 inside a one-line chunk: 0.9.
  const Json hits = fixture.retriever()._hybrid_search_chunks("agent", "line 5 parse", 5, 0.55);
  ASSERT_EQ(hits.size(), 1u);
  // 0.3 x 1.0 + 0.7 x 1.0 + 0.9 = 1.9: the cap holds the keyword part at 1, but the line boost is
  // added on top.
  EXPECT_EQ(score_of(hits[0]), 1.9);
}

}  // namespace
}  // namespace nurvex::coding::retrieval
