// memory_summary, get_memory_hints and what_do_i_know.
#include <string>

#include "common/errors.hpp"
#include "tests/conversation/context/context_fixture.hpp"

namespace nurvex::conversation::context::testing {
namespace {

// An agent with nothing stored still gets status OK with empty lists and zeros. The store is asked
// once per report, each time with offset 0 and a null third argument: the summary reads up to 100
// memories and the knowledge report up to 50.
TEST_F(ContextManagerTest, ReportsOfAnAgentWithoutMemories) {
  EXPECT_EQ(manager_->memory_summary("a").dump(),
            R"({"status":"OK","summary":"","topics":[],"total_memories":0})");
  EXPECT_EQ(manager_->what_do_i_know("a").dump(),
            R"({"status":"OK","total_memories":0,"known_persons":[],"topics":[],"recent_context":[]})");
  EXPECT_EQ(store_->calls, (std::vector<Json>{{"list_memories", "a", nullptr, 100, 0},
                                              {"list_memories", "a", nullptr, 50, 0}}));
}

// Five "work" memories make one group. Only the exact lowercase lengths "medium" and "detailed"
// add samples, at most three of them, so "Medium" and the empty length fall back to the bare count
// line, just like "brief".
TEST_F(ContextManagerTest, SummaryGroupsByTopicWithThreeSamplesAtMediumAndDetailed) {
  Json memories = Json::array();
  for (int i = 1; i <= 5; ++i) {
    memories.push_back({{"topic", "work"}, {"lossless_restatement", "task " + std::to_string(i)}});
  }
  store_->answers["list_memories"] = memories;
  const std::string with_samples =
      "**work**: 5 memories\n  - task 1...\n  - task 2...\n  - task 3...";
  const struct {
    const char* length;
    std::string summary;
  } cases[] = {
      {"medium", with_samples}, {"detailed", with_samples}, {"brief", "**work**: 5 memories"},
      {"Medium", "**work**: 5 memories"}, {"", "**work**: 5 memories"},
  };
  for (const auto& c : cases) {
    const Json summary = manager_->memory_summary("a", "", c.length);
    EXPECT_EQ(summary["summary"], c.summary) << c.length;
    EXPECT_EQ(summary["topics"], Json{"work"});
    EXPECT_EQ(summary["total_memories"], 5);
  }
  // Leaving the length out gives the medium form with samples.
  EXPECT_EQ(manager_->memory_summary("a")["summary"], with_samples);
}

// The grouping and sample rules are traced on five records. A record without a topic joins
// "general", while an empty topic keeps its own "" group. Groups come in order of first
// appearance, not sorted. A sample prefers lossless_restatement but falls back to content when
// that is empty or absent. It is cut to 100 characters and always ends in "...", so the last work
// record, which has neither text, gives a bare "...".
TEST_F(ContextManagerTest, SummaryGroupKeysAndSampleTexts) {
  const std::string long_text(250, 'x');
  store_->answers["list_memories"] = Json::array({
      {{"content", "no topic"}},
      {{"topic", ""}, {"lossless_restatement", ""}, {"content", "empty topic"}},
      {{"topic", "work"}, {"lossless_restatement", long_text}},
      {{"topic", "general"}, {"content", "named general"}},
      {{"topic", "work"}},
  });
  const Json summary = manager_->memory_summary("a");
  EXPECT_EQ(summary["summary"], "**general**: 2 memories\n  - no topic...\n  - named general...\n"
                                "****: 1 memories\n  - empty topic...\n"
                                "**work**: 2 memories\n  - " + std::string(100, 'x') + "...\n  - ...");
  EXPECT_EQ(summary["topics"], (Json{"general", "", "work"}));

  // The knowledge report reads texts differently: a lossless_restatement that is present but empty
  // wins over content, giving "" for the second record. Its topics skip both the missing and the
  // empty topic, so "general" comes only from the fourth record, after "work".
  const Json known = manager_->what_do_i_know("a");
  EXPECT_EQ(known["recent_context"],
            (Json{"no topic", "", std::string(100, 'x'), "named general", ""}));
  EXPECT_EQ(known["topics"], (Json{"work", "general"}));
}

// Focus is matched without regard to case against a rendering of the whole record, keys included.
// So "WORK" also hits "networking", "topic" hits every record, and a key and value pair in single
// quotes finds the soup record. A focus that matches nothing gives empty topics and zero, and an
// empty focus keeps every record.
TEST_F(ContextManagerTest, SummaryFocusMatchesTheWholeRecordInAnyCase) {
  store_->answers["list_memories"] = Json::array({
      {{"topic", "hobby"}, {"content", "networking events"}},
      {{"topic", "food"}, {"content", "soup"}},
      {{"topic", "Work"}, {"content", "report"}},
  });
  const struct {
    const char* focus;
    Json topics;
    int total;
  } cases[] = {
      {"WORK", {"hobby", "Work"}, 2},
      {"topic", {"hobby", "food", "Work"}, 3},  // a key name
      {"'content': 'soup'", Json{"food"}, 1},
      {"nothing", Json::array(), 0},
      {"", {"hobby", "food", "Work"}, 3},
  };
  for (const auto& c : cases) {
    const Json summary = manager_->memory_summary("a", c.focus);
    EXPECT_EQ(summary["topics"], c.topics) << c.focus;
    EXPECT_EQ(summary["total_memories"], c.total) << c.focus;
  }
}

// Each case scripts the stats the fake store returns. One semantic against two episodic memories
// asks for extraction. Zero memories and zero checkpoints give one suggestion each, and the third
// case gives none. The stats come back unchanged, extra key included.
TEST_F(ContextManagerTest, HintsFollowTheStatistics) {
  const struct {
    Json stats;
    Strings suggestions;
  } cases[] = {
      {{{"memories", {{"total", 3}, {"semantic", 1}, {"episodic", 2}}}, {"checkpoints", 4}},
       {"Consider extracting semantic facts from episodic memories"}},
      {{{"memories", {{"total", 0}, {"semantic", 0}, {"episodic", 0}}}, {"checkpoints", 0}},
       {"No memories stored yet - start by remembering user preferences",
        "Create checkpoints to track conversation milestones"}},
      {{{"memories", {{"total", 2}, {"semantic", 2}, {"episodic", 0}}}, {"checkpoints", 1},
        {"extra", "kept"}},
       {}},
  };
  for (const auto& c : cases) {
    store_->answers["get_agent_stats"] = c.stats;
    const Json hints = manager_->get_memory_hints("a");
    EXPECT_EQ(keys_of(hints), (Strings{"status", "suggestions", "stats"}));
    Strings suggestions;
    for (const Json& s : hints["suggestions"]) suggestions.push_back(s);
    EXPECT_EQ(suggestions, c.suggestions) << c.stats.dump();
    EXPECT_EQ(hints["stats"], c.stats);
  }
  // Stats missing the checkpoints count, or missing the episodic count, make the hints throw
  // rather than read zero.
  store_->answers["get_agent_stats"] = {{"memories", {{"total", 1}, {"semantic", 1}}},
                                        {"checkpoints", 0}};
  EXPECT_THROW(manager_->get_memory_hints("a"), Error);
  store_->answers["get_agent_stats"] = {{"memories", {{"total", 1}, {"semantic", 1}, {"episodic", 0}}}};
  EXPECT_THROW(manager_->get_memory_hints("a"), Error);

  // The real store's statistics of a new agent.
  store_->answers.clear();
  // With no scripted answer the fake falls through to the real store, whose new agent yields both
  // empty-state suggestions.
  const Json fresh = manager_->get_memory_hints("new");
  EXPECT_EQ(fresh["suggestions"].size(), 2u);
  EXPECT_EQ(fresh["stats"], store_->get_agent_stats("new"));
}

// Seven memories all mention Ann, the third also Bob, and alternate odd and even topics. Persons
// and topics are each listed once, in order of first sight, and recent_context keeps only the
// first five texts.
TEST_F(ContextManagerTest, KnowledgeNamesEveryPersonAndTopicOnce) {
  Json memories = Json::array();
  for (int i = 1; i <= 7; ++i) {
    memories.push_back({{"lossless_restatement", "about Ann " + std::to_string(i)},
                        {"persons", i == 3 ? Json{"Ann", "Bob"} : Json{"Ann"}},
                        {"topic", i % 2 ? "odd" : "even"}});
  }
  store_->answers["list_memories"] = memories;
  const Json known = manager_->what_do_i_know("a");
  EXPECT_EQ(keys_of(known),
            (Strings{"status", "total_memories", "known_persons", "topics", "recent_context"}));
  EXPECT_EQ(known["total_memories"], 7);
  EXPECT_EQ(known["known_persons"], (Json{"Ann", "Bob"}));
  EXPECT_EQ(known["topics"], (Json{"odd", "even"}));
  EXPECT_EQ(known["recent_context"],
            (Json{"about Ann 1", "about Ann 2", "about Ann 3", "about Ann 4", "about Ann 5"}));
}

}  // namespace
}  // namespace nurvex::conversation::context::testing
