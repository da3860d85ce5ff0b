// Export and import of memories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "tests/nurvex/memory_store/store_fixture.hpp"

namespace nurvex::memory_store {
namespace {

class TransferTest : public testing::MemoryStoreTest {
 protected:
  void SetUp() override {
    store_ = open_store();
    // The first memory is added before the second, so an oldest-first export lists first_ then
    // second_. Several tests rely on that order.
    first_ = store_->add_memory("a", {.content = "first", .keywords = {"k"}});
    second_ = store_->add_memory("a", {.content = "second", .memory_type = "episodic"});
  }
  // The agent's memories with the export time left out.
  Json memories(const char* agent = "a") { return store_->export_memories(agent)["memories"]; }

  std::unique_ptr<LocalMemoryStore> store_;
  std::string first_, second_;
};

// The key list is compared as a sequence, so it depends on items() giving keys in insertion order.
// Reordering the fields that export_memories writes breaks this test.
TEST_F(TransferTest, ExportGivesEveryMemoryOldestFirst) {
  const Json data = store_->export_memories("a");
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_id", "exported_at", "version", "count",
                                            "memories"}));
  EXPECT_EQ(data["agent_id"], "a");
  EXPECT_EQ(data["version"], "1.0");
  EXPECT_EQ(data["count"], 2);
  // Each exported record equals what get_memory_by_id returns, so an export record has exactly the
  // stored fields.
  EXPECT_EQ(data["memories"],
            Json({store_->get_memory_by_id("a", first_), store_->get_memory_by_id("a", second_)}));
  // An agent with no memories gives an empty list, not null.
  EXPECT_EQ(store_->export_memories("nobody")["memories"], Json::array());
}

TEST_F(TransferTest, AppendAddsEveryRecordUnderANewId) {
  const Json data = store_->export_memories("a");
  // With no mode given, the import runs as "append", as the reported merge_mode shows.
  const Json result = store_->import_memories("b", data);
  // "total" is the agent's count after the import: b started empty and took both records, so 0 + 2
  // = 2.
  EXPECT_EQ(result, Json({{"status", "OK"},
                          {"merge_mode", "append"},
                          {"imported", 2},
                          {"skipped", 0},
                          {"total", 2}}));
  const Json imported = memories("b");
  ASSERT_EQ(imported.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    Json expected = data["memories"][i];
    EXPECT_NE(imported[i]["id"], expected["id"]);
    // Once the fresh id is copied over, the record must match the export exactly. Append replaces
    // only the id.
    expected["id"] = imported[i]["id"];
    EXPECT_EQ(imported[i], expected);  // created_at and every field kept
  }
  // Appending to the same agent doubles it.
  EXPECT_EQ(store_->import_memories("a", data, "append")["total"], 4);
}

// Merge gets four records. Two have ids a already holds, so they are skipped. The third has an
// unknown id, which is kept. The fourth has no id and is imported. The result is imported 2,
// skipped 2, total 2 + 2 = 4.
TEST_F(TransferTest, MergeKeepsIdsAndSkipsTheOnesHeld) {
  Json data = store_->export_memories("a");
  data["memories"][0]["content"] = "changed";  // held already: skipped, not overwritten
  data["memories"].push_back({{"id", "new-memory-id"}, {"content", "third"}});
  // A record without an id is still imported in merge mode.
  data["memories"].push_back({{"content", "no id"}});
  const Json result = store_->import_memories("a", data, "merge");
  EXPECT_EQ(result, Json({{"status", "OK"},
                          {"merge_mode", "merge"},
                          {"imported", 2},
                          {"skipped", 2},
                          {"total", 4}}));
  EXPECT_EQ(store_->get_memory_by_id("a", first_)["content"], "first");
  EXPECT_EQ(store_->get_memory_by_id("a", "new-memory-id")["content"], "third");
  // Another agent may hold the same ids.
  EXPECT_EQ(store_->import_memories("b", data, "merge")["imported"], 4);
  EXPECT_EQ(store_->get_memory_by_id("b", first_)["content"], "changed");
}

// Replace deletes all of a's memories before importing. Agent b's memory must survive.
TEST_F(TransferTest, ReplaceDropsTheAgentsMemoriesFirst) {
  store_->add_memory("b", {.content = "untouched"});
  // The first record reuses first_'s id and brings its own created_at. The second has only
  // content.
  const Json data = {{"memories",
                      {{{"id", first_}, {"content", "replacement"}, {"created_at", "2024-01-02T03:04:05"}},
                       {{"content", "fresh"}}}}};
  const Json result = store_->import_memories("a", data, "replace");
  EXPECT_EQ(result, Json({{"status", "OK"},
                          {"merge_mode", "replace"},
                          {"imported", 2},
                          {"skipped", 0},
                          {"total", 2}}));
  // second_ is not in the imported list, so after replace it no longer exists.
  EXPECT_TRUE(store_->get_memory_by_id("a", second_).is_null());
  const Json replaced = store_->get_memory_by_id("a", first_);
  EXPECT_EQ(replaced["content"], "replacement");
  // An imported created_at is stored as given, not reset to the import time.
  EXPECT_EQ(replaced["created_at"], "2024-01-02T03:04:05");
  // No memory_type was given, so the default "semantic" applies.
  EXPECT_EQ(replaced["memory_type"], "semantic");
  EXPECT_EQ(store_->count_memories("b", "semantic"), 1);
  // An empty list empties the agent.
  EXPECT_EQ(store_->import_memories("a", {{"memories", Json::array()}}, "replace")["total"], 0);
}

TEST_F(TransferTest, BadDataGivesAnErrorAndChangesNothing) {
  const Json before = memories();
  const struct {
    Json data;
    const char* mode;
    const char* error;
  } cases[] = {
      {Json::array(), "append", "export data must be an object with a \"memories\" list"},
      {nullptr, "append", "export data must be an object with a \"memories\" list"},
      {{{"memories", "x"}}, "append", "export data must be an object with a \"memories\" list"},
      {{{"count", 1}}, "replace", "export data must be an object with a \"memories\" list"},
      {{{"memories", {{{"content", "ok"}}, 5}}}, "replace", "memories[1] must be an object"},
      {{{"memories", {{{"content", "ok"}}, {{"keywords", "k"}}}}},
       "replace",
       "memories[1]: keywords must be a list"},
      {{{"memories", {{{"importance", "high"}}}}},
       "merge",
       "memories[0]: importance must be a number"},
      {{{"memories",
         Json::array({Json{{"content", "ok"}}, Json{{"persons", Json::array({Json{{"a", 1}}})}}})}},
       "append",
       "memories[1]: persons[0] must be a text"},
      {{{"memories", {{{"created_at", 5}}}}}, "append", "memories[0]: created_at must be a text"},
      // What add_memory refuses: a type that no folder lists, an importance outside 0 to 1.
      {{{"memories", {{{"content", "ok"}}, {{"memory_type", ""}}}}},
       "append",
       "memories[1]: memory_type must be one of 'episodic', 'semantic', 'procedural', 'working', "
       "not ''"},
      {{{"memories", {{{"memory_type", "Semantic"}}}}},
       "merge",
       "memories[0]: memory_type must be one of 'episodic', 'semantic', 'procedural', 'working', "
       "not 'Semantic'"},
      {{{"memories", {{{"memory_type", "../../x"}}}}},
       "replace",
       "memories[0]: memory_type must be one of 'episodic', 'semantic', 'procedural', 'working', "
       "not '../../x'"},
      {common::parse_json(R"({"memories": [{"importance": NaN}]})"), "append",
       "memories[0]: importance must be a finite number from 0 to 1"},
      {common::parse_json(R"({"memories": [{"importance": Infinity}]})"), "append",
       "memories[0]: importance must be a finite number from 0 to 1"},
      {common::parse_json(R"({"memories": [{"importance": 1e400}]})"), "append",
       "memories[0]: importance must be a finite number from 0 to 1"},
      {{{"memories", {{{"importance", 1.5}}}}},
       "append",
       "memories[0]: importance must be from 0 to 1, not 1.5"},
      {{{"memories", {{{"importance", -1}}}}},
       "append",
       "memories[0]: importance must be from 0 to 1, not -1"},
      {{{"memories", {{{"id", ""}}}}}, "replace", "memories[0]: id must be a non-empty text"},
      {{{"memories", {{{"id", 7}}}}}, "merge", "memories[0]: id must be a non-empty text"},
      {{{"memories", {{{"id", "x1"}}, {{"id", "x1"}}}}},
       "replace",
       "memories[1]: id 'x1' appears more than once"},
      {{{"memories", Json::array()}},
       "overwrite",
       "Unknown merge mode: 'overwrite' (use append, merge or replace)"},
      {{{"memories", Json::array()}}, "", "Unknown merge mode: '' (use append, merge or replace)"},
  };
  // Each case is checked with agent "a", and the dumped data names the failing case in the output.
  for (const auto& c : cases) {
    // The memories[i] prefix is the zero-based index of the first bad record. Where record 0 is
    // valid and record 1 is bad, the whole list is still refused.
    EXPECT_EQ(store_->import_memories("a", c.data, c.mode),
              Json({{"status", "ERROR"}, {"error", c.error}}))
        << c.data.dump();
  }
  EXPECT_EQ(memories(), before);
  // No failed import left a new agent behind.
  EXPECT_EQ(store_->list_agents(), Json({"a"}));
}

// The values add_memory takes are imported as they are; left out or null, the defaults.
TEST_F(TransferTest, ImportTakesTheValuesAddMemoryTakes) {
  // Importance 0 and 1 are accepted, so the range includes both ends. A null memory_type or
  // importance falls back to the defaults, the same as an empty object.
  const Json data = {{"memories",
                      {{{"memory_type", "episodic"}, {"importance", 0}},
                       {{"memory_type", "semantic"}, {"importance", 1}},
                       {{"memory_type", "procedural"}, {"importance", 0.25}},
                       {{"memory_type", "working"}, {"importance", 1.0}},
                       {{"memory_type", nullptr}, {"importance", nullptr}},
                       Json::object()}}};
  // "v" is a fresh agent, so the six records are the whole export below.
  ASSERT_EQ(store_->import_memories("v", data, "append")["imported"], 6);
  const Json stored = store_->export_memories("v")["memories"];
  ASSERT_EQ(stored.size(), 6u);
  const struct {
    const char* type;
    Json importance;
  } expected[] = {{"episodic", 0},  {"semantic", 1},   {"procedural", 0.25},
                  {"working", 1.0}, {"semantic", 0.5}, {"semantic", 0.5}};
  // The export returns records in import order, which lets index i be paired with expected[i].
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i]["memory_type"], expected[i].type) << i;
    EXPECT_EQ(stored[i]["importance"], expected[i].importance) << i;
  }
}

// In append mode ids are not checked at all. A non-text id 7 that repeats passes here, while merge
// and replace refuse a numeric id.
TEST_F(TransferTest, AppendIgnoresIdsSoRepeatsAreFine) {
  const Json data = {{"memories", {{{"id", 7}, {"content", "x"}}, {{"id", 7}, {"content", "y"}}}}};
  EXPECT_EQ(store_->import_memories("c", data, "append")["imported"], 2);
}

}  // namespace
}  // namespace nurvex::memory_store
