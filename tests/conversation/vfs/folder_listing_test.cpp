// list_dir: fixed folders, agents, and the nodes of each record kind.
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "tests/conversation/vfs/vfs_fixture.hpp"

namespace nurvex::conversation::vfs::testing {
namespace {

// Collects one key from each node as text: strings as they are and anything else in its JSON form,
// so numbers read as "5" and null as "null".
std::vector<std::string> field(const Json& nodes, const char* key) {
  std::vector<std::string> values;
  for (const Json& node : nodes) {
    values.push_back(node[key].is_string() ? node[key].get<std::string>() : node[key].dump());
  }
  return values;
}

using Strings = std::vector<std::string>;

// Top folder names match without regard to case or surrounding slashes, and an empty path or
// slashes alone give the root. Names and paths come back in the lower case listed here. Unknown
// top folders, and anything under them, give an empty list. Every node is a directory stamped with
// the fixture's NOW, and the store is never called.
TEST_F(ConversationVfsTest, FixedFoldersAreListedWithoutTheStore) {
  const Strings roots = {"context", "documents", "checkpoints", "logs", "agents"};
  const struct {
    const char* path;
    Strings names;
    Strings paths;
  } cases[] = {
      {"", roots, roots},
      {"/", roots, roots},
      {"///", roots, roots},
      {"Context",
       {"episodic", "semantic", "procedural", "working"},
       {"context/episodic", "context/semantic", "context/procedural", "context/working"}},
      {"/context/",
       {"episodic", "semantic", "procedural", "working"},
       {"context/episodic", "context/semantic", "context/procedural", "context/working"}},
      {"documents", {"knowledge", "references"}, {"documents/knowledge", "documents/references"}},
      {"CHECKPOINTS", {"snapshots", "sessions"}, {"checkpoints/snapshots", "checkpoints/sessions"}},
      {"logs/", {"activity", "errors"}, {"logs/activity", "logs/errors"}},
      {"notes", {}, {}},
      {"files", {}, {}},
      {"notes/episodic", {}, {}},
  };
  for (const auto& c : cases) {
    const Json nodes = fs_.list_dir("a", c.path);
    EXPECT_EQ(field(nodes, "name"), c.names) << c.path;
    EXPECT_EQ(field(nodes, "path"), c.paths) << c.path;
    for (const Json& node : nodes) {
      EXPECT_EQ(node["type"], "directory");
      EXPECT_EQ(node["last_modified"], NOW);
    }
  }
  EXPECT_TRUE(store_.calls.empty());
}

// Only the first segment below a record folder reaches the store, in the case it was written
// ("Episodic" stays so), and unknown sub-folders such as "diary" pass too. Deeper segments are
// ignored. Memories, documents and logs are asked for 100 items, memories also from offset 0, and
// checkpoints for 50. Under agents, only the bare folder reaches the store.
TEST_F(ConversationVfsTest, RecordFoldersAskTheStoreForTheirSubFolder) {
  const struct {
    const char* path;
    Json call;  // null: no store call
  } cases[] = {
      {"CONTEXT/Episodic", {"list_memories", "a", "Episodic", 100, 0}},
      {"context/episodic/anything", {"list_memories", "a", "episodic", 100, 0}},
      {"context/diary", {"list_memories", "a", "diary", 100, 0}},
      {"documents/knowledge", {"list_documents", "a", "knowledge", 100}},
      {"documents/Other/x/y", {"list_documents", "a", "Other", 100}},
      {"checkpoints/sessions/x", {"list_checkpoints", "a", "sessions", 50}},
      {"logs/errors", {"list_logs", "a", "errors", 100}},
      {"agents", Json::array({"list_agents"})},
      {"agents/someone", nullptr},
      {"agents/someone/stats.json", nullptr},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so each path is checked against its own calls alone.
    store_.calls.clear();
    fs_.list_dir("a", c.path);
    const std::vector<Json> expected =
        c.call.is_null() ? std::vector<Json>{} : std::vector<Json>{c.call};
    EXPECT_EQ(store_.calls, expected) << c.path;
  }
}

TEST_F(ConversationVfsTest, MemoriesAreNamedByTimeAndIdPrefix) {
  import_memories("a", {{{"id", "0123456789abcdef"},
                         {"content", "hello"},
                         {"memory_type", "episodic"},
                         {"created_at", "2024-05-01T10:20:30.123456"}},
                        {{"id", "fedcba9876543210"},
                         {"lossless_restatement", "restated"},
                         {"memory_type", "episodic"},
                         {"created_at", "2024-05-02T11:00:00"}}});
  const Json nodes = fs_.list_dir("a", "context/episodic");
  ASSERT_EQ(nodes.size(), 2u);
  // The store lists the newest stored first.
  EXPECT_EQ(nodes[1], (Json{{"name", "2024-05-01T10-20-30_01234567.json"},
                            {"path", "context/episodic/2024-05-01T10-20-30_01234567.json"},
                            {"type", "file"},
                            {"size", 5},
                            {"last_modified", "2024-05-01T10:20:30.123456"},
                            {"content_type", "json"},
                            {"id", "0123456789abcdef"}}));
  EXPECT_EQ(nodes[0]["name"], "2024-05-02T11-00-00_fedcba98.json");
  EXPECT_EQ(nodes[0]["size"], 8);  // the restatement, since the content is empty
  EXPECT_EQ(fs_.list_dir("a", "context/semantic"), Json::array());
  EXPECT_EQ(fs_.list_dir("b", "context/episodic"), Json::array());
}

// A missing or empty created_at puts "unknown" in the name and a null one puts "None", and
// last_modified falls back to NOW in all three cases. A missing id reads "unknown". Records whose
// time is not text, and records that are not objects, are skipped. Size counts characters, not
// bytes, so "été" gives 3. Non-text values are measured by their text form: ["a"] gives 5, and the
// id 12345678901 is cut to 12345678 in the name.
TEST_F(ConversationVfsTest, UnusualMemoryRecordsAreNamedOrSkipped) {
  store_.answers["list_memories"] = Json::array({
      {{"id", "abcdefghij"}, {"content", "x"}},                               // no time
      {{"created_at", "2024-05-01T10:20:30"}, {"content", "xy"}},             // no id
      {{"id", "i1"}, {"created_at", nullptr}, {"content", ""}},               // null time
      {{"id", "i2"}, {"content", ""}, {"lossless_restatement", "abc"}},       // restatement size
      {{"id", "i3"}, {"created_at", ""}, {"content", "\u00e9t\u00e9"}},       // code points
      {{"id", "i4"}, {"created_at", 5}, {"content", "skipped"}},              // time not a text
      "a text among the records",                                             // skipped
      {{"id", 12345678901}, {"content", Json::array({"a"})}},                 // text forms
      {{"id", "i5"}, {"content", nullptr}, {"lossless_restatement", nullptr}},  // "None"
  });
  const Json nodes = fs_.list_dir("a", "context/episodic");
  EXPECT_EQ(field(nodes, "name"),
            (Strings{"unknown_abcdefgh.json", "2024-05-01T10-20-30_unknown.json", "None_i1.json",
                     "unknown_i2.json", "unknown_i3.json", "unknown_12345678.json",
                     "unknown_i5.json"}));
  EXPECT_EQ(field(nodes, "size"), (Strings{"1", "2", "0", "3", "3", "5", "4"}));
  EXPECT_EQ(field(nodes, "id"),
            (Strings{"abcdefghij", "unknown", "i1", "i2", "i3", "12345678901", "i5"}));
  EXPECT_EQ(field(nodes, "last_modified"),
            (Strings{NOW, "2024-05-01T10:20:30", NOW, NOW, NOW, NOW, NOW}));
}

// A missing filename gives Doc_ plus the id's first 8 characters and .md, a missing size gives 0,
// and a missing content_type gives "markdown". A field present with the wrong type, null included,
// skips the record. size_bytes 12.9 is cut to 12, not rounded, and an empty filename leaves the
// name empty and the path equal to the folder.
TEST_F(ConversationVfsTest, DocumentNodesTakeTheirFileNameSizeAndType) {
  store_.answers["list_documents"] = Json::array({
      {{"id", "abcdefghij"}},
      {{"id", "d1"}, {"filename", nullptr}},  // skipped
      {{"id", "d2"}, {"filename", "n.md"}, {"size_bytes", 12.9}, {"content_type", "text"},
       {"created_at", "2024-05-01T10:20:30"}},
      {{"id", "d3"}, {"filename", "m.md"}, {"size_bytes", nullptr}},  // skipped
      {{"id", "d4"}, {"filename", ""}, {"size_bytes", 3}},
      {{"id", "d5"}, {"filename", "x.md"}, {"content_type", 7}},  // skipped
      {{"id", "d6"}, {"filename", "y.md"}, {"size_bytes", "many"}},  // skipped
      42,                                                         // skipped
  });
  const Json nodes = fs_.list_dir("a", "documents/knowledge");
  EXPECT_EQ(field(nodes, "name"), (Strings{"Doc_abcdefgh.md", "n.md", ""}));
  EXPECT_EQ(field(nodes, "path"),
            (Strings{"documents/knowledge/Doc_abcdefgh.md", "documents/knowledge/n.md",
                     "documents/knowledge"}));
  EXPECT_EQ(field(nodes, "size"), (Strings{"0", "12", "3"}));
  EXPECT_EQ(field(nodes, "content_type"), (Strings{"markdown", "text", "markdown"}));
  EXPECT_EQ(field(nodes, "last_modified"), (Strings{NOW, "2024-05-01T10:20:30", NOW}));
  EXPECT_EQ(field(nodes, "id"), (Strings{"abcdefghij", "d2", "d4"}));
}

// Checkpoints are named Checkpoint_{time}_{id8}.json and logs Log_{time}_{id8}.txt, with "unknown"
// in place of a missing time. The fraction is dropped from the name while last_modified keeps it.
// Size is the length of the metadata or details text: 2 when absent, 4 for null, 8 for {"a":1} and
// 10 for {"k":"v"}.
TEST_F(ConversationVfsTest, CheckpointAndLogNodesAreSizedByTheirDetails) {
  store_.answers["list_checkpoints"] = Json::array({
      {{"id", "c1234567890"}, {"created_at", "2024-05-01T10:20:30"}},
      {{"id", "c2"}, {"metadata", {{"a", 1}}}},
      {{"id", "c3"}, {"metadata", nullptr}},
  });
  const Json checkpoints = fs_.list_dir("a", "checkpoints/snapshots");
  EXPECT_EQ(field(checkpoints, "name"),
            (Strings{"Checkpoint_2024-05-01T10-20-30_c1234567.json", "Checkpoint_unknown_c2.json",
                     "Checkpoint_unknown_c3.json"}));
  EXPECT_EQ(field(checkpoints, "path")[0],
            "checkpoints/snapshots/Checkpoint_2024-05-01T10-20-30_c1234567.json");
  EXPECT_EQ(field(checkpoints, "size"), (Strings{"2", "8", "4"}));
  EXPECT_EQ(field(checkpoints, "content_type"), (Strings{"json", "json", "json"}));

  store_.answers["list_logs"] = Json::array({
      {{"id", "l1"}},
      {{"id", "l2"}, {"created_at", "2024-05-01T10:20:30.5"}, {"details", {{"k", "v"}}}},
  });
  const Json logs = fs_.list_dir("a", "logs/activity");
  EXPECT_EQ(field(logs, "name"),
            (Strings{"Log_unknown_l1.txt", "Log_2024-05-01T10-20-30_l2.txt"}));
  EXPECT_EQ(field(logs, "size"), (Strings{"2", "10"}));
  EXPECT_EQ(field(logs, "content_type"), (Strings{"text", "text"}));
  EXPECT_EQ(field(logs, "last_modified"), (Strings{NOW, "2024-05-01T10:20:30.5"}));
}

// The store tells which listed ids share their first 8 characters with another item's id; those
// records, of every kind, are named by their whole id, the others by the 8 characters.
TEST_F(ConversationVfsTest, RecordsWhosePrefixIsSharedAreNamedByTheirWholeId) {
  const Json records = Json::array({{{"id", "samepref-one"}},
                                    {{"id", "samepref-two"}},
                                    {{"id", "alone-in-its-prefix"}},
                                    {{"id", "short"}}});
  store_.answers["ids_sharing_prefix"] = Json::array({"samepref-one", "samepref-two"});
  const struct {
    const char* path;
    const char* list_operation;
    memory_store::ItemKind kind;
    Strings names;
  } cases[] = {
      {"context/semantic",
       "list_memories",
       memory_store::ItemKind::Memory,
       {"unknown_samepref-one.json", "unknown_samepref-two.json", "unknown_alone-in.json",
        "unknown_short.json"}},
      {"documents/knowledge",
       "list_documents",
       memory_store::ItemKind::Document,
       {"Doc_samepref-one.md", "Doc_samepref-two.md", "Doc_alone-in.md", "Doc_short.md"}},
      {"checkpoints/sessions",
       "list_checkpoints",
       memory_store::ItemKind::Checkpoint,
       {"Checkpoint_unknown_samepref-one.json", "Checkpoint_unknown_samepref-two.json",
        "Checkpoint_unknown_alone-in.json", "Checkpoint_unknown_short.json"}},
      {"logs/errors",
       "list_logs",
       memory_store::ItemKind::Log,
       {"Log_unknown_samepref-one.txt", "Log_unknown_samepref-two.txt", "Log_unknown_alone-in.txt",
        "Log_unknown_short.txt"}},
  };
  for (const auto& c : cases) {
    store_.calls.clear();
    store_.answers[c.list_operation] = records;
    EXPECT_EQ(field(fs_.list_dir("a", c.path), "name"), c.names) << c.path;
    // The store is asked once per listing, with the kind's numeric value, the agent and every
    // listed id in listing order.
    const Json asked = {"ids_sharing_prefix",
                        static_cast<int>(c.kind),
                        "a",
                        {"samepref-one", "samepref-two", "alone-in-its-prefix", "short"}};
    EXPECT_EQ(store_.calls_of("ids_sharing_prefix"), std::vector<Json>{asked}) << c.path;
  }
}

// Here the fixture's store keeps what is added to it. A document with no folder is listed under
// knowledge, one with folder references under references, a session checkpoint only under
// sessions, and an access log under activity. The checkpoint's metadata {"k":1} gives size 8, as
// in the fake answers above.
TEST_F(ConversationVfsTest, RealStoreItemsOfEveryKindAreListed) {
  const std::string doc = store_.add_document("a", {.filename = "notes.md", .content = "héllo"});
  const std::string unnamed = store_.add_document("a", {.content = "x", .folder = "references"});
  const std::string checkpoint = store_.create_checkpoint(
      "a", {.name = "cp", .checkpoint_type = "session", .metadata = {{"k", 1}}});
  const std::string log = store_._log_activity("a", "access", "opened");

  Json nodes = fs_.list_dir("a", "documents/knowledge");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["path"], "documents/knowledge/notes.md");
  EXPECT_EQ(nodes[0]["size"], 6);  // UTF-8 bytes, as the store counts them
  EXPECT_EQ(nodes[0]["id"], doc);
  nodes = fs_.list_dir("a", "documents/references");
  ASSERT_EQ(nodes.size(), 1u);
  // The store keeps an empty file name, so the document is named by it, not Doc_{id8}.md.
  EXPECT_EQ(nodes[0]["name"], "");
  EXPECT_EQ(nodes[0]["path"], "documents/references");
  EXPECT_EQ(nodes[0]["id"], unnamed);

  nodes = fs_.list_dir("a", "checkpoints/sessions");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["id"], checkpoint);
  EXPECT_EQ(nodes[0]["size"], 8);
  EXPECT_TRUE(fs_.list_dir("a", "checkpoints/snapshots").empty());

  nodes = fs_.list_dir("a", "logs/activity");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["id"], log);
  // The name holds a time this test does not set, so only the prefix and the id suffix are
  // checked.
  const std::string name = nodes[0]["name"];
  EXPECT_TRUE(name.starts_with("Log_") && name.ends_with("_" + log.substr(0, 8) + ".txt")) << name;
}

// Agents appear in the order the store created them, b before a rather than sorted, and the asking
// agent x plays no part. Any path under an agent, whether its own folder, context or stats.json,
// gives the same two fixed nodes built from the agent's name.
TEST_F(ConversationVfsTest, AgentsAreListedInTheStoresOrder) {
  store_._ensure_agent("b");
  store_._ensure_agent("a");
  store_.calls.clear();
  const Json agents = fs_.list_dir("x", "agents");
  EXPECT_EQ(field(agents, "name"), (Strings{"b", "a"}));
  EXPECT_EQ(field(agents, "path"), (Strings{"agents/b", "agents/a"}));

  const Json expected = Json::array({
      {{"name", "context"}, {"path", "agents/a/context"}, {"type", "directory"}, {"size", 0},
       {"last_modified", NOW}, {"content_type", "file"}, {"id", nullptr}},
      {{"name", "stats"}, {"path", "agents/a/stats.json"}, {"type", "file"}, {"size", 0},
       {"last_modified", NOW}, {"content_type", "json"}, {"id", nullptr}},
  });
  for (const char* path : {"agents/a", "agents/a/context", "/agents/a/stats.json"}) {
    EXPECT_EQ(fs_.list_dir("x", path), expected) << path;
  }
}

// A null answer fails with InvalidInputError while an empty list is a valid empty listing. An
// agent list with a non-text entry fails too, and a store that throws passes its Error on.
TEST_F(ConversationVfsTest, StoreAnswersThatAreNoListFailTheListing) {
  store_.answers["list_memories"] = nullptr;
  EXPECT_THROW(fs_.list_dir("a", "context/episodic"), InvalidInputError);
  store_.answers["list_memories"] = Json::array();
  EXPECT_EQ(fs_.list_dir("a", "context/episodic"), Json::array());
  store_.answers["list_agents"] = Json::array({"ok", 7});
  EXPECT_THROW(fs_.list_dir("a", "agents"), InvalidInputError);
  store_.fail_on = "list_logs";
  EXPECT_THROW(fs_.list_dir("a", "logs/errors"), Error);
}

}  // namespace
}  // namespace nurvex::conversation::vfs::testing
