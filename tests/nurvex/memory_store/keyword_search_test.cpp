/*
 * Tests keyword search: how a query becomes an FTS5 match expression, which memories a query finds
 * and in what order, and that an agent's scores are computed over its own memories alone. searches
 * runs the fixed QUERIES through the store, and fts5_searches runs them through SQLite's own bm25
 * over a whole database. expect_same_hits compares the two lists of (content, score) pairs query
 * by query. The later tests build the same agent "a" several ways: with other agents' traffic,
 * with deletes, with writes from an earlier server's raw connection, or with damaged totals. They
 * then require the very scores that "a" gets when stored alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "nurvex/memory_store/keyword_query.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"
#include "tests/nurvex/memory_store/earlier_versions.hpp"
#include "tests/nurvex/memory_store/store_fixture.hpp"

namespace nurvex::memory_store {
namespace {

using testing::MemoryStoreTest;

// Each content word is double-quoted and the words are joined with OR. Stop words such as "What",
// "is", "The" and "a" are dropped, along with FTS5 operators and punctuation. Repeats differing
// only in case are kept once, and a query left with no words gives an empty optional.
TEST(KeywordMatchExpression, QuotesEveryTermAndDropsEverythingElse) {
  const struct {
    const char* query;
    const char* expression;  // nullptr: no term
  } cases[] = {
      {"Python programming", R"("Python" OR "programming")"},
      {"What is Alice's favorite color?", R"("Alice" OR "s" OR "favorite" OR "color")"},
      {R"(say "hi")", R"("say" OR "hi")"},
      {"python*", R"("python")"},
      {"a NEAR b", R"("NEAR" OR "b")"},
      {"NEAR(a b, 2)", R"("NEAR" OR "b" OR "2")"},
      {"The weather is nice.", R"("weather" OR "nice")"},
      {"What is THE Agent about?", nullptr},  // stop words only, in any letter case
      {"-python", R"("python")"},
      {"((python", R"("python")"},
      {"col:python ^x", R"("col" OR "python" OR "x")"},
      {"tea Tea TEA", R"("tea")"},
      {"café ÉCOLE", R"("café" OR "ÉCOLE")"},
      {"", nullptr},
      {"  \t ", nullptr},
      {"* - ( ) \" :", nullptr},
  };
  for (const auto& c : cases) {
    const auto expression = keyword_match_expression(c.query);
    if (c.expression == nullptr) {
      EXPECT_FALSE(expression) << c.query;
    } else {
      // value_or makes a missing expression fail as a mismatch instead of throwing.
      EXPECT_EQ(expression.value_or("<none>"), c.expression) << c.query;
    }
  }
}

// Memories about tea and work, and what each query must and must not find: only content words
// match, and the hits that hold more of them, or rarer ones, come first.
TEST_F(MemoryStoreTest, KeywordSearchMatchesContentWordsOnly) {
  // Four memories of one agent; the case table then lists, for each query, the hits that must come
  // first and those that must never appear.
  auto store = open_store();
  const std::string green = store->add_memory(
      "a", {.content = "Ann drinks green tea every morning", .persons = {"Ann"}, .topic = "tea"});
  const std::string oolong =
      store->add_memory("a", {.content = "Ann prefers oolong tea to coffee", .topic = "tea"});
  const std::string nurse = store->add_memory(
      "a", {.content = "Ann works as a nurse at the city hospital", .topic = "work"});
  const std::string deadline =
      store->add_memory("a", {.content = "Ann's project deadline at work is Friday"});
  using Ids = std::vector<std::string>;
  const struct {
    const char* query;
    Ids first;  // the first hits, in any order
    Ids never;  // hits that must not come back
  } cases[] = {
      {"The weather is nice.", {}, {green, oolong, nurse, deadline}},
      {"Let me check a file.", {}, {green, oolong, nurse, deadline}},
      {"What is it about?", {}, {green, oolong, nurse, deadline}},
      {"Is that so, and why?", {}, {green, oolong, nurse, deadline}},
      {"tea", {}, {nurse, deadline}},
      {"coffee or tea?", {oolong}, {nurse, deadline}},
      {"green tea", {green}, {nurse, deadline}},
      {"Where does Ann work?", {nurse, deadline}, {}},
      {"deadline at work", {deadline}, {green, oolong}},
      {"hospital", {nurse}, {green, oolong, deadline}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Each query is run with a limit of 10, above the four stored memories.
    const Ids found = ids_of(store->search_memory("a", c.query, 10));
    ASSERT_GE(found.size(), c.first.size());
    // Only the first c.first.size() hits are compared, and both lists are sorted, so the order
    // among those leading hits does not matter.
    Ids head(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(c.first.size()));
    Ids first = c.first;
    std::sort(head.begin(), head.end());
    std::sort(first.begin(), first.end());
    EXPECT_EQ(head, first);
    // Each memory listed under never must be absent from every position of the hits.
    for (const std::string& id : c.never) EXPECT_EQ(std::count(found.begin(), found.end(), id), 0);
  }
  // "tea" finds exactly the two tea memories, since "tea" is also the topic of nothing else.
  EXPECT_EQ(ids_of(store->search_memory("a", "tea", 10)).size(), 2u);
}

// The index texts come in six fixed slots: lists are joined with spaces, numbers become text, and
// a slot whose key the record lacks is empty.
TEST(MemoryIndexTexts, ListsAreJoinedAndMissingKeysAreEmpty) {
  const Json record = {{"content", "c"},
                       {"keywords", {"k1", "k2"}},
                       {"persons", {"Ann"}},
                       {"entities", {3, "x"}},  // written before lists held texts only
                       {"topic", "t"}};
  const auto texts = memory_index_texts(record);
  EXPECT_EQ(texts[0], "c");
  // The record has no key for slot 1, so that slot is the empty string.
  EXPECT_EQ(texts[1], "");
  EXPECT_EQ(texts[2], "k1 k2");
  EXPECT_EQ(texts[3], "Ann");
  EXPECT_EQ(texts[4], "3 x");
  EXPECT_EQ(texts[5], "t");
}

// Three memories of agent a, plus one of agent b that holds "Python", so a search for a that
// returned b's memory would show up.
class KeywordSearchTest : public MemoryStoreTest {
 protected:
  void SetUp() override {
    store_ = open_store();
    python_ = store_->add_memory("a", {.content = "User likes Python programming",
                                       .keywords = {"Python", "programming"},
                                       .topic = "technical preferences"});
    color_ = store_->add_memory("a", {.content = "User's favorite color is blue",
                                      .persons = {"Alice"},
                                      .topic = "personal preferences"});
    // The memory has no content, only a restatement with accents, so restatements are indexed too.
    cafe_ = store_->add_memory("a", {.lossless_restatement = "Meets Zoë at the Café Crème"});
    store_->add_memory("b", {.content = "Python belongs to agent b"});
  }
  std::unique_ptr<LocalMemoryStore> store_;
  std::string python_, color_, cafe_;
};

// The python memory matches three query words and the color memory only "preferences" in its
// topic, so the python memory ranks first and both scores are positive.
TEST_F(KeywordSearchTest, HitsCarryScoreBestFirstForOneAgent) {
  const Json hits = store_->search_memory("a", "Python programming preferences");
  ASSERT_EQ(ids_of(hits), (std::vector<std::string>{python_, color_}));
  EXPECT_GT(hits[0]["score"].get<double>(), hits[1]["score"].get<double>());
  EXPECT_GT(hits[1]["score"].get<double>(), 0.0);
  Json record = hits[0];
  record.erase("score");
  // A hit is the stored record plus a score and nothing else.
  EXPECT_EQ(record, store_->get_memory_by_id("a", python_));
}

TEST_F(KeywordSearchTest, QueriesHoldingSearchSyntaxAreReadAsPlainWords) {
  const struct {
    const char* query;
    std::vector<std::string> expected;
  } cases[] = {
      {R"("python)", {python_}},
      {R"(python")", {python_}},
      {R"("python programming" ")", {python_}},
      {"python*", {python_}},
      {"*", {}},
      {"NEAR", {}},
      {"NEAR(python blue)", {color_, python_}},
      {"python NEAR/2 blue", {color_, python_}},
      {"-python", {python_}},
      {"blue - python", {color_, python_}},
      {"((python", {python_}},
      {"python))", {python_}},
      {"(blue", {color_}},
      {"AND", {}},
      {"blue OR", {color_}},
      {"NOT blue", {color_}},
      {"topic:blue", {color_}},
      {"content:python", {python_}},
      {"^blue", {color_}},
      {"{content topic}: blue", {color_}},
      {"alice", {color_}},  // persons are indexed
      {"cafe creme zoe", {cafe_}},  // diacritics and case folded
      {"CAFÉ", {cafe_}},
      {"", {}},
      {"   ", {}},
      {"\"\"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    // No query text may raise a search syntax error; every case must return hits normally.
    ASSERT_NO_THROW(found = ids_of(store_->search_memory("a", c.query, 10))) << c.query;
    std::sort(found.begin(), found.end());
    auto expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.query;
  }
}

// A top_k of 1 keeps one hit, and 0 or a negative top_k gives an empty array, as does an unknown
// agent.
TEST_F(KeywordSearchTest, TopKBoundsTheHits) {
  EXPECT_EQ(store_->search_memory("a", "user python blue", 1).size(), 1u);
  EXPECT_EQ(store_->search_memory("a", "user python blue", 0), Json::array());
  EXPECT_EQ(store_->search_memory("a", "user python blue", -3), Json::array());
  EXPECT_EQ(store_->search_memory("nobody", "python"), Json::array());
}

// Four identical contents give equal scores, and the tie is broken newest first.
TEST_F(MemoryStoreTest, EqualScoresGiveTheNewestFirst) {
  auto store = open_store();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(store->add_memory("a", {.content = "same words"}));
  EXPECT_EQ(ids_of(store->search_memory("a", "words", 10)),
            (std::vector<std::string>{ids[3], ids[2], ids[1], ids[0]}));
}

// A deleted memory leaves the index, and a replacing import drops the agent's old memories from
// it.
TEST_F(MemoryStoreTest, KeywordIndexFollowsDeletesAndReplacingImports) {
  auto store = open_store();
  const std::string id = store->add_memory("a", {.content = "ephemeral fact"});
  store->add_memory("a", {.content = "lasting fact"});
  ASSERT_TRUE(store->delete_memory("a", id));
  EXPECT_EQ(field_of(store->search_memory("a", "fact ephemeral"), "content"),
            (std::vector<std::string>{"lasting fact"}));
  const Json result = store->import_memories(
      "a", {{"memories", {{{"content", "imported fact"}}}}}, "replace");
  ASSERT_EQ(result["status"], "OK");
  EXPECT_EQ(field_of(store->search_memory("a", "fact"), "content"),
            (std::vector<std::string>{"imported fact"}));
}

// An agent's memories, and the queries whose hits and scores another agent must not move.
const std::vector<std::string> OWN = {"The invoice mentions zeta", "The meeting mentions gamma",
                                      "Zeta and gamma meet at the zeta gate",
                                      "A long note about the budget, the invoice and the meeting"};
// Every query holds content words, so each has a match expression.
const char* const QUERIES[] = {"zeta gamma", "zeta", "gamma meeting", "invoice budget"};

// Each query's hits as (content, score), best first.
using ScoredHits = std::vector<std::pair<std::string, double>>;
// Runs each of the queries for one agent with a limit of 10, keeping each hit's content and score
// best first.
std::vector<ScoredHits> searches(LocalMemoryStore& store, const std::string& agent) {
  std::vector<ScoredHits> found;
  for (const char* query : QUERIES) {
    ScoredHits hits;
    for (const Json& hit : store.search_memory(agent, query, 10)) {
      hits.emplace_back(hit["content"].get<std::string>(), hit["score"].get<double>());
    }
    found.push_back(std::move(hits));
  }
  return found;
}

// FTS5's own bm25 of the same queries, over the whole keyword index of a data root.
std::vector<ScoredHits> fts5_searches(const std::filesystem::path& root) {
  // A connection of its own to the root's database; 1000 is the busy timeout passed in the same
  // place as BUSY_TIMEOUT_MS elsewhere.
  Database db(root / DATABASE_FILE_NAME, 1000);
  std::vector<ScoredHits> found;
  for (const char* query : QUERIES) {
    // FTS5's bm25 is more negative for a better match, so it is negated to make larger scores
    // better; ties are broken by the newer row, as the store does.
    auto search = db.prepare(
        "SELECT m.record, -bm25(memory_fts) AS score FROM memory_fts "
        "JOIN memories m ON m.seq = memory_fts.rowid WHERE memory_fts MATCH ? "
        "ORDER BY score DESC, m.seq DESC");
    // The optional is dereferenced without a check, which relies on every query having content
    // words.
    search.bind(1, *keyword_match_expression(query));
    ScoredHits hits;
    while (search.step()) {
      hits.emplace_back(common::parse_json(search.column_text(0))["content"].get<std::string>(),
                        search.column_double(1));
    }
    found.push_back(std::move(hits));
  }
  return found;
}

// Compares hits query by query: contents must match in order, and scores must be bit-for-bit equal
// when exact is set, or else within EXPECT_DOUBLE_EQ's 4-ULP tolerance.
void expect_same_hits(const std::vector<ScoredHits>& got, const std::vector<ScoredHits>& expected,
                      bool exact) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t q = 0; q < got.size(); ++q) {
    SCOPED_TRACE(QUERIES[q]);
    ASSERT_EQ(got[q].size(), expected[q].size());
    for (std::size_t i = 0; i < got[q].size(); ++i) {
      EXPECT_EQ(got[q][i].first, expected[q][i].first) << i;
      if (exact) {
        EXPECT_EQ(got[q][i].second, expected[q][i].second) << i;
      } else {
        EXPECT_DOUBLE_EQ(got[q][i].second, expected[q][i].second) << i;
      }
    }
  }
}

// The scores are FTS5's bm25 computed over the agent's own memories: what other agents of the
// data root store, before or after, holding the query's words or not, and what they delete or
// replace, changes neither an agent's hits nor their scores.
TEST_F(MemoryStoreTest, AnAgentsKeywordScoresCountItsOwnMemoriesAlone) {
  // A separate root where agent a is the only agent, so FTS5's totals over the whole index are a's
  // totals.
  const std::filesystem::path alone_root = root_ / "alone";
  std::vector<ScoredHits> alone;
  {
    LocalMemoryStore store(alone_root.string());
    for (const std::string& text : OWN) store.add_memory("a", {.content = text});
    alone = searches(store, "a");
  }
  // "zeta gamma" matches three of the four texts; the budget note holds neither word.
  ASSERT_EQ(alone[0].size(), 3u);
  // The store's scores are checked against SQLite's own bm25 within a tolerance rather than bit
  // for bit.
  expect_same_hits(alone, fts5_searches(alone_root), false);

  const struct {
    const char* label;
    std::string text;  // what the other agent stores, many times
  } others[] = {
      {"the other agent's memories hold zeta", "Zeta zeta at the zeta gate"},
      {"they hold gamma", "gamma"},
      {"they hold every word", "zeta gamma meeting invoice budget"},
      {"they hold none", "Unrelated words about tea"},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.label);
    // Each case gets a fresh root of its own, named by its label.
    const std::filesystem::path root = root_ / other.label;
    LocalMemoryStore store(root.string());
    std::vector<std::string> theirs;
    // Agent b writes before and after a, imports by appending, adds more and deletes 30 of its
    // first memories, so b's counts keep changing around a's.
    for (int i = 0; i < 100; ++i) theirs.push_back(store.add_memory("b", {.content = other.text}));
    for (const std::string& text : OWN) store.add_memory("a", {.content = text});
    store.import_memories("b", {{"memories", Json::array({{{"content", other.text}}})}}, "append");
    for (int i = 0; i < 100; ++i) store.add_memory("b", {.content = other.text + " again"});
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(store.delete_memory("b", theirs[i]));
    // The same per-agent counts must give the same doubles as the root where a was alone, so the
    // comparison is exact.
    expect_same_hits(searches(store, "a"), alone, true);

    // A replacing import by b swaps b's whole set, and a's scores still must not move.
    ASSERT_EQ(store.import_memories("b", {{"memories", Json::array({{{"content", other.text}}})}},
                                    "replace")["status"],
              "OK");
    expect_same_hits(searches(store, "a"), alone, true);
  }
}

// Deleting an agent's memory leaves its scores as if it had never been stored.
TEST_F(MemoryStoreTest, AnAgentsKeywordScoresFollowItsDeletes) {
  // The scores of a store holding the first three texts only, computed in a separate root.
  std::vector<ScoredHits> without_last;
  {
    LocalMemoryStore store((root_ / "three").string());
    for (std::size_t i = 0; i + 1 < OWN.size(); ++i) store.add_memory("a", {.content = OWN[i]});
    without_last = searches(store, "a");
  }
  LocalMemoryStore store((root_ / "four").string());
  for (const std::string& text : OWN) store.add_memory("a", {.content = text});
  const std::string extra = store.add_memory("a", {.content = "zeta gamma invoice budget"});
  // The extra memory is added and deleted at once, so the scores must show no trace of it.
  ASSERT_TRUE(store.delete_memory("a", extra));
  // Deleting the budget note is done by an id found through search, since it is the only remaining
  // memory holding "budget".
  for (const Json& hit : store.search_memory("a", "budget", 10)) {
    if (hit["content"] == OWN.back()) {
      ASSERT_TRUE(store.delete_memory("a", hit["id"].get<std::string>()));
    }
  }
  // Four adds and two deletes must give the very scores of three adds.
  expect_same_hits(searches(store, "a"), without_last, true);
}

// Memories of the agent that match none of the queries: they count in the scores all the same.
const std::vector<std::string> OTHER = {"Notes on tea and coffee", "Lunch was late today",
                                        "The train left at nine"};

// A server of an earlier version left running after this version opened the database stores and
// deletes memories without counting their tokens: its memories count in the scores as this
// version's do, whether this version stores more after them or opens the database again. The
// scores are those of the same calls made by this version alone.
TEST_F(MemoryStoreTest, KeywordScoresCountTheMemoriesOfServersOfEarlierVersions) {
  // Add is this version's add, AddAsEarlier and DeleteAsEarlier write through the raw connection
  // as an earlier server would, and Reopen opens the store anew.
  enum class Call { Add, AddAsEarlier, DeleteAsEarlier, Reopen };
  struct Step {
    Call call;
    std::string content;  // the memory added or deleted
  };
  // Turns a list of texts into one step of the same call per text.
  const auto adds = [](Call call, const std::vector<std::string>& texts) {
    std::vector<Step> steps;
    for (const std::string& text : texts) steps.push_back({call, text});
    return steps;
  };
  // Concatenates step lists in order.
  const auto joined = [](std::vector<std::vector<Step>> parts) {
    std::vector<Step> steps;
    for (auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
  };
  const struct {
    const char* label;
    std::vector<Step> steps;
  } cases[] = {
      {"an earlier server adds", joined({adds(Call::Add, OWN), adds(Call::AddAsEarlier, OTHER)})},
      {"an earlier server deletes",
       joined({adds(Call::Add, OWN),
               adds(Call::Add, OTHER),
               {{Call::Add, "Spare words"}, {Call::DeleteAsEarlier, "Spare words"}}})},
      {"this version adds after it",
       joined({adds(Call::Add, {OWN[0], OWN[1]}), adds(Call::AddAsEarlier, OTHER),
               adds(Call::Add, {OWN[2], OWN[3]})})},
      {"this version opens the database again",
       joined({adds(Call::Add, OWN), adds(Call::AddAsEarlier, OTHER), {{Call::Reopen, ""}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ScoredHits> expected;
    {
      // The expected scores come from this version making every add and delete itself in a fresh
      // root, where Reopen has no effect.
      LocalMemoryStore alone((root_ / c.label / "alone").string());
      std::map<std::string, std::string> ids;
      for (const Step& step : c.steps) {
        if (step.call == Call::Add || step.call == Call::AddAsEarlier) {
          ids[step.content] = alone.add_memory("a", {.content = step.content});
        } else if (step.call == Call::DeleteAsEarlier) {
          ASSERT_TRUE(alone.delete_memory("a", ids[step.content]));
        }
      }
      expected = searches(alone, "a");
    }
    const std::filesystem::path root = root_ / c.label / "shared";
    auto store = std::make_unique<LocalMemoryStore>(root.string());
    // Agent b holds every query word, so the shared index differs from a's own, and any scores
    // taken over the whole index would show it.
    store->add_memory("b", {.content = "zeta gamma invoice budget meeting"});
    // A second raw connection left open throughout, used as the earlier server running next to
    // this version.
    Database earlier(root / DATABASE_FILE_NAME, 1000);
    std::map<std::string, std::string> ids;
    for (const Step& step : c.steps) {
      switch (step.call) {
        case Call::Add:
          ids[step.content] = store->add_memory("a", {.content = step.content});
          break;
        case Call::AddAsEarlier:
          ids[step.content] = testing::add_as_earlier_server(earlier, "a", step.content);
          break;
        case Call::DeleteAsEarlier:
          testing::delete_as_earlier_server(earlier, "a", ids[step.content]);
          break;
        // The new store is built before the assignment destroys the old one, so both briefly hold
        // the database open.
        case Call::Reopen: store = std::make_unique<LocalMemoryStore>(root.string()); break;
      }
    }
    // A's scores, after writes from both versions, must equal exactly those of this version alone.
    expect_same_hits(searches(*store, "a"), expected, true);
  }
}

// A database kept before the per-agent totals were kept by the database (schema 2 or 3) gets them
// when it is opened, and totals that cannot hold the agent's hits (a damaged or crafted file) are
// counted afresh: the scores stay those of the agent's own memories.
TEST_F(MemoryStoreTest, KeywordTotalsAreMadeForOlderDatabasesAndMendedWhenWrong) {
  // The expected scores come from a database with 20 of b's memories holding the query words,
  // before any change.
  std::vector<ScoredHits> expected;
  {
    LocalMemoryStore store(root_.string());
    for (int i = 0; i < 20; ++i) store.add_memory("b", {.content = "zeta gamma zeta"});
    for (const std::string& text : OWN) store.add_memory("a", {.content = text});
    expected = searches(store, "a");
  }
  const struct {
    const char* label;
    std::function<void(Database&)> change;
  } cases[] = {
      {"a database of schema 2", [](Database& db) { testing::make_schema(db, 2); }},
      {"a database of schema 3", [](Database& db) { testing::make_schema(db, 3); }},
      {"no totals", [](Database& db) { db.exec("DELETE FROM agent_keyword_totals"); }},
      {"totals of zero",
       [](Database& db) {
         // Every total is set to zero while the memories remain.
         db.exec("UPDATE agent_keyword_totals SET memories = 0, counted = 0, tokens = 0");
       }},
      {"negative totals",
       [](Database& db) {
         // Negative totals, which no real count could produce.
         db.exec("UPDATE agent_keyword_totals SET memories = -4, counted = -4, tokens = -100");
       }},
      {"too few tokens",
       [](Database& db) { db.exec("UPDATE agent_keyword_totals SET tokens = 3"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      // Each case changes the same root in turn, starting from what the previous case's store
      // left, and the raw connection closes before the store opens.
      Database db(root_ / DATABASE_FILE_NAME, 1000);
      c.change(db);
    }
    LocalMemoryStore store(root_.string());
    // Opening the store must make or recount the totals, so a's scores match the expected ones
    // within tolerance.
    expect_same_hits(searches(store, "a"), expected, false);
  }
}

}  // namespace
}  // namespace nurvex::memory_store
