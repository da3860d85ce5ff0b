// add_memory, search_memory, get_context_answer and list_memories.
#include <climits>
#include <cstdint>
#include <string>

#include "common/errors.hpp"
#include "tests/conversation/context/context_fixture.hpp"

namespace nurvex::conversation::context::testing {
namespace {

// Builds the record the store is expected to receive, with the nine keys in the order the manager
// writes them.
Json fields(Json content, Json restatement, Json type, Json keywords, Json persons,
            Json entities, Json topic, Json importance, Json metadata) {
  return {{"content", content},   {"lossless_restatement", restatement},
          {"memory_type", type},  {"keywords", keywords},
          {"persons", persons},   {"entities", entities},
          {"topic", topic},       {"importance", importance},
          {"metadata", metadata}};
}

TEST_F(ContextManagerTest, AddMemoryFillsDefaultsAndStoresTheRestatementAsContent) {
  EXPECT_EQ(manager_->add_memory("a", Json::array()).dump(),
            R"({"status":"OK","entry_ids":[],"count":0})");
  EXPECT_TRUE(store_->calls.empty());

  // The first memory has only content, which is dropped, so its stored content and restatement are
  // empty. Missing members get memory_type semantic, empty lists, an empty topic, importance 0.5
  // and empty metadata. The restatement is also copied into content.
  const Json added = manager_->add_memory(
      "a", {{{"content", "ignored"}},
            {{"lossless_restatement", "Ann likes tea"}, {"memory_type", "episodic"}},
            {{"lossless_restatement", "r"}, {"keywords", {"k"}}, {"persons", {"Ann"}},
             {"entities", {"tea"}}, {"topic", "t"}, {"importance", 0.9},
             {"metadata", {{"m", 1}}}}});
  EXPECT_EQ(keys_of(added), (Strings{"status", "entry_ids", "count"}));
  EXPECT_EQ(added["count"], 3);
  // One store call for the whole batch: it stores all of them or none.
  const auto calls = store_->calls_of("add_memories");
  EXPECT_EQ(calls,
            (std::vector<Json>{
                {"add_memories",
                 "a",
                 {fields("", "", "semantic", Json::array(), Json::array(), Json::array(), "", 0.5,
                         Json::object()),
                  fields("Ann likes tea", "Ann likes tea", "episodic", Json::array(), Json::array(),
                         Json::array(), "", 0.5, Json::object()),
                  fields("r", "r", "semantic", {"k"}, {"Ann"}, {"tea"}, "t", 0.9, {{"m", 1}})}}}));
  // The ids are the store's, in input order.
  const Json stored = store_->list_memories("a");
  ASSERT_EQ(stored.size(), 3u);
  // The store lists the newest first, so the first input is stored[2] and entry_ids runs opposite
  // to the listing.
  EXPECT_EQ(added["entry_ids"], (Json{stored[2]["id"], stored[1]["id"], stored[0]["id"]}));
  EXPECT_EQ(stored[1]["content"], "Ann likes tea");
}

TEST_F(ContextManagerTest, AddMemoryRefusesWhatIsNoListOfMaps) {
  EXPECT_THROW(manager_->add_memory("a", Json::object()), InvalidInputError);
  // A list whose item is a string rather than a map is refused, just as an object in place of a
  // list is.
  EXPECT_THROW(manager_->add_memory("a", {"text"}), InvalidInputError);
}

// A memory the store would refuse fails the whole call before anything is stored, with the
// memory and its member named.
TEST_F(ContextManagerTest, AddMemoryRefusesABadMemoryAndStoresNothing) {
  const struct {
    Json second;
    const char* message;
  } cases[] = {
      {Json{{"importance", "high"}}, "memories[1]: importance must be a number"},
      {Json{{"persons", Json::array({Json{{"name", "Bob"}}})}},
       "memories[1]: persons[0] must be a text"},
      {Json{{"keywords", Json::array({"tea", nullptr})}},
       "memories[1]: keywords[1] must be a text"},
      {Json{{"entities", Json::array({Json{{"a", 1}}})}},
       "memories[1]: entities[0] must be a text"},
      {"text", "memories[1] must be an object"},
  };
  // Each case pairs a valid first memory with a bad second one. The message must therefore name
  // index 1 and the bad member, e.g. keywords[1] for a null second keyword.
  for (const auto& c : cases) {
    try {
      manager_->add_memory("a",
                           Json::array({Json{{"lossless_restatement", "Ann met Bob"}}, c.second}));
      ADD_FAILURE() << "accepted " << c.second.dump();
    } catch (const InvalidInputError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // The whole batch is checked before the single store call, so the valid first memory is not
  // stored either.
  EXPECT_EQ(store_->calls_of("add_memories"), std::vector<Json>{});
  EXPECT_EQ(store_->count_memories("a", "semantic"), 0);
}

TEST_F(ContextManagerTest, SearchNotesTheQueryOnlyInALiveSession) {
  manager_->add_memory("a", {{{"lossless_restatement", "green tea in the morning"}}});
  store_->calls.clear();
  // No session is live for agent a, so the search goes to the store with limit 3 and nothing is
  // noted.
  const Json found = manager_->search_memory("a", "tea", 3, true);
  EXPECT_EQ(keys_of(found), (Strings{"status", "results", "count", "query"}));
  EXPECT_EQ(found["count"], 1);
  EXPECT_EQ(found["results"][0]["content"], "green tea in the morning");
  EXPECT_EQ(found["query"], "tea");
  EXPECT_EQ(store_->calls, (std::vector<Json>{{"search_memory", "a", "tea", 3}}));
  EXPECT_FALSE(manager_->session("a").has_value());

  manager_->session_start("a", false);
  set_time("2025-01-31T10:00:00");
  // With a live session, the query and the clock's time are noted, and the default limit is 5.
  EXPECT_EQ(manager_->search_memory("a", "tea")["results"], found["results"]);
  const auto session = manager_->session("a");
  EXPECT_EQ(session->recent_queries, Strings{"tea"});
  EXPECT_EQ(session->last_activity, "2025-01-31T10:00:00");
  EXPECT_EQ(store_->calls.back(), (Json{"search_memory", "a", "tea", 5}));
}

TEST_F(ContextManagerTest, ContextAnswerCollectsTextsAndSources) {
  const std::string long_content(150, 'c');
  store_->answers["search_memory"] = Json::array({
      {{"id", "1"}, {"content", "only content"}},
      {{"id", "2"}, {"content", long_content}, {"lossless_restatement", "restated"}},
      {{"id", "3"}},
      {{"id", "4"}, {"content", ""}, {"lossless_restatement", ""}},
  });
  // Each context text is the restatement when it is non-empty, otherwise the content. Entries with
  // neither add no text but still count as sources. A source shows only its id and its content cut
  // to 100 characters, so the 150-character content of id 2 is shortened even though its
  // restatement was used as the text. The store is asked for 10 results.
  const Json answer = manager_->get_context_answer("a", "what?");
  EXPECT_EQ(answer, (Json{{"status", "OK"},
                          {"context", {"only content", "restated"}},
                          {"sources",
                           {{{"id", "1"}, {"content", "only content"}},
                            {{"id", "2"}, {"content", std::string(100, 'c')}},
                            {{"id", "3"}, {"content", ""}},
                            {{"id", "4"}, {"content", ""}}}},
                          {"source_count", 4}}));
  EXPECT_EQ(store_->calls, (std::vector<Json>{{"search_memory", "a", "what?", 10}}));

  store_->answers["search_memory"] = Json::array({{{"content", "no id"}}});
  // A result without an id is refused.
  EXPECT_THROW(manager_->get_context_answer("a", "q"), InvalidInputError);
}

TEST_F(ContextManagerTest, ListMemoriesFiltersAndPages) {
  Json listed = Json::array();
  // Both filters match case-insensitively as substrings. WORK keeps Networking, work and WORKOUT.
  // The person filter tests the text form of the whole persons list, so "', '" matches only the
  // two-name list of id 2.
  const Json rows[] = {
      {{"id", "1"}, {"topic", "Networking"}, {"persons", {"Joanna"}}},
      {{"id", "2"}, {"topic", "work"}, {"persons", {"Ann", "Bob"}}},
      {{"id", "3"}, {"topic", "food"}, {"persons", Json::array()}},
      {{"id", "4"}, {"persons", {"ann"}}},
      {{"id", "5"}, {"topic", "WORKOUT"}},
      {{"id", "6"}, {"topic", "travel"}, {"persons", {"Ann"}}},
  };
  for (const Json& row : rows) listed.push_back(row);
  store_->answers["list_memories"] = listed;

  const struct {
    std::int64_t limit, offset;
    const char* topic;
    const char* person;
    Strings ids;
    std::int64_t total;
    int store_limit;
  } cases[] = {
      {50, 0, "", "", {"1", "2", "3", "4", "5", "6"}, 6, 100},
      {2, 1, "", "", {"2", "3"}, 6, 5},
      {50, 100, "", "", {}, 6, 200},
      // A negative bound counts from the end of all of the agent's memories.
      {10, -3, "", "", {"4", "5", "6"}, 6, INT_MAX},
      {5, -2, "", "", {"5", "6"}, 6, INT_MAX},  // from the second last on, not [-2:3]
      {50, 0, "WORK", "", {"1", "2", "5"}, 3, 100},
      {50, 0, "", "ANN", {"1", "2", "4", "6"}, 4, 100},
      {50, 0, "", "', '", {"2"}, 1, 100},  // a substring of the list's text form
      {50, 0, "work", "ann", {"1", "2"}, 2, 100},
      {1, 1, "work", "", {"2"}, 3, 3},
      // Counts at the ends of the 64-bit range hold there instead of wrapping around.
      {50, INT64_MAX, "", "", {}, 6, INT_MAX},
      {INT64_MAX, INT64_MAX, "", "", {}, 6, INT_MAX},
      {INT64_MAX, 2, "", "", {"3", "4", "5", "6"}, 6, INT_MAX},
      {INT64_MIN, 0, "", "", {}, 6, INT_MAX},
      {-1, INT64_MAX, "", "", {}, 6, INT_MAX},
      {-2, 1, "", "", {"2", "3", "4", "5"}, 6, INT_MAX},  // [1:-1]
  };
  // When the bounds are neither negative nor overflowing, the store is asked for 2 × limit +
  // offset rows from its start: limit 2 with offset 1 asks for 5, and limit 50 with offset 100
  // asks for 200. Negative or overflowing bounds ask for INT_MAX. The manager then filters, counts
  // and cuts the page itself.
  for (const auto& c : cases) {
    store_->calls.clear();
    const Json page = manager_->list_memories("a", c.limit, c.offset, c.topic, c.person);
    EXPECT_EQ(keys_of(page), (Strings{"status", "memories", "total", "offset", "limit"}));
    Strings ids;
    for (const Json& memory : page["memories"]) ids.push_back(memory["id"]);
    EXPECT_EQ(ids, c.ids) << c.limit << " " << c.offset << " " << c.topic << " " << c.person;
    // The total counts every row that passes the filters, not only the page. With topic work and
    // limit 1 it is 3.
    EXPECT_EQ(page["total"], c.total);
    EXPECT_EQ(page["offset"], c.offset);
    EXPECT_EQ(page["limit"], c.limit);
    // The offset sent to the store is 0 in every case, since the manager skips the rows itself.
    EXPECT_EQ(store_->calls, (std::vector<Json>{{"list_memories", "a", nullptr, c.store_limit, 0}}));
  }
}

TEST_F(ContextManagerTest, ListMemoriesPagesBeyondTheFirstTwoLimits) {
  Json memories = Json::array();
  for (int i = 1; i <= 7; ++i) memories.push_back({{"lossless_restatement", std::to_string(i)}});
  manager_->add_memory("a", memories);
  // Limit 2 with offset 4 asks the store for 2 × 2 + 4 = 8 rows, which is enough for all seven.
  // Skipping the four newest then leaves 3 and 2.
  const Json page = manager_->list_memories("a", 2, 4);
  ASSERT_EQ(page["memories"].size(), 2u);
  // The store lists the newest first: 7 6 5 4 | 3 2 | 1.
  EXPECT_EQ(page["memories"][0]["content"], "3");
  EXPECT_EQ(page["memories"][1]["content"], "2");
  EXPECT_EQ(page["total"], 7);
}

// A negative offset or limit is a slice bound counted from the end of all of the agent's
// memories, not of the first 2 x limit, and the total counts them all.
TEST_F(ContextManagerTest, ListMemoriesCountsNegativeBoundsFromTheEndOfAllMemories) {
  Json memories = Json::array();
  for (int i = 1; i <= 7; ++i) {
    memories.push_back({{"lossless_restatement", std::to_string(i)}, {"topic", i % 2 ? "odd" : "even"}});
  }
  manager_->add_memory("a", memories);
  // Newest first: 7 6 5 4 3 2 1; the odd ones: 7 5 3 1.
  const struct {
    std::int64_t limit, offset;
    const char* topic;
    Strings contents;
    std::int64_t total;
  } cases[] = {
      {2, -1, "", {"1"}, 7},
      {5, -1, "", {"1"}, 7},
      {1, -1, "", {"1"}, 7},
      {2, -3, "", {"3", "2"}, 7},
      {5, -10, "", {"7", "6"}, 7},  // 10 back from the end is 3 before the newest
      {2, -9, "", {}, 7},
      {3, -3, "", {"3", "2", "1"}, 7},
      {-1, -3, "", {}, 7},
      {-5, 0, "", {"7", "6"}, 7},  // [0:-5]
      {-1, 5, "", {}, 7},          // [5:4] is empty, but the total counts them all
      {1, -2, "odd", {"3"}, 4},
  };
  // Traced over seven memories. Limit 2 with offset -1 starts one from the end and yields 1. Limit
  // 3 with offset -3 starts at index 4 and takes 3, 2 and 1. Limit -1 with offset -3 makes the end
  // [-3:-4], which lies before the start, so nothing is returned.
  for (const auto& c : cases) {
    const Json page = manager_->list_memories("a", c.limit, c.offset, c.topic);
    Strings contents;
    for (const Json& memory : page["memories"]) contents.push_back(memory["content"]);
    EXPECT_EQ(contents, c.contents) << c.limit << " " << c.offset << " " << c.topic;
    // The total stays 7 (or 4 for the odd topic) however small the page is, because negative
    // bounds ask the store for all rows.
    EXPECT_EQ(page["total"], c.total) << c.limit << " " << c.offset << " " << c.topic;
  }
}

}  // namespace
}  // namespace nurvex::conversation::context::testing
