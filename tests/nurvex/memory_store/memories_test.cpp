/*
 * Tests check LocalMemoryStore's memory operations through the MemoryStoreTest fixture, which
 * gives each test a store on a fresh data root; results are read back through the store's own
 * readers. Ids come either from add_memory, which generates 36-character ids, or from a merge
 * import, which keeps the ids given so that tests can set up ids that collide on their first 8
 * characters. Lookup and delete both take a full id or a prefix that names exactly one of that
 * agent's memories, and ids_sharing_prefix reports the ids whose 8-character prefix would not. The
 * last two tests check the free helpers file_name_key and checkpoint_folder without a store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "tests/embedding/test_support.hpp"
#include "tests/nurvex/memory_store/store_fixture.hpp"
#include "tests/support/unprivileged_user.hpp"

namespace nurvex::memory_store {
namespace {

namespace fs = std::filesystem;
using testing::MemoryStoreTest;

// Memories with ids of our choosing (merge keeps imported ids).
void import_with_ids(LocalMemoryStore& store, const std::string& agent,
                     const std::vector<std::string>& ids) {
  // Builds the {"memories": [...]} payload the importer reads, one record per id with content
  // "memory <id>", so later checks can tell records apart by content.
  Json memories = Json::array();
  for (const auto& id : ids) memories.push_back({{"id", id}, {"content", "memory " + id}});
  const Json result = store.import_memories(agent, {{"memories", memories}}, "merge");
  // An ASSERT in a void helper returns only from the helper, so a failed import is reported but
  // the calling test keeps running.
  ASSERT_EQ(result["status"], "OK") << result.dump();
}

TEST_F(MemoryStoreTest, ConstructionCreatesTheDatabaseAndKeepsDataAcrossInstances) {
  // Declared outside the block so the id outlives the first store, whose destruction at the
  // closing brace proves the record is read back from the file rather than from memory.
  std::string id;
  {
    LocalMemoryStore store(root_.string());
    EXPECT_EQ(store.root_path(), root_.string());
    // Without the second constructor argument, vectors stay off and no embedding client is
    // attached.
    EXPECT_FALSE(store.enable_vectors());
    EXPECT_EQ(store.embedding_client(), nullptr);
    EXPECT_EQ(store.database_path(), root_ / "memory_store.db");
    EXPECT_TRUE(fs::is_regular_file(root_ / "memory_store.db"));
    id = store.add_memory("a", {.content = "kept"});
  }
  LocalMemoryStore reopened(root_.string());
  EXPECT_EQ(reopened.get_memory_by_id("a", id)["content"], "kept");
}

TEST_F(MemoryStoreTest, VectorsUseTheProcessWideClientCachedUnderTheRoot) {
  // The environment sets the embedding URL, and resetting the shared client on both sides of the
  // block ties the client the store gets to this environment and keeps it from leaking into later
  // tests.
  embedding::testing::CleanEnvironment environment;
  environment.set("REMOTE_EMBEDDING_URL", "http://127.0.0.1:1/embed");
  embedding::reset_embedding_client();
  {
    LocalMemoryStore store(root_.string(), true);
    EXPECT_TRUE(store.enable_vectors());
    ASSERT_NE(store.embedding_client(), nullptr);
    // The store holds the same pointer the process-wide getter returns, not a client of its own.
    EXPECT_EQ(store.embedding_client(), embedding::get_embedding_client());
    EXPECT_EQ(store.embedding_client()->cache_path(), root_ / ".embedding_cache");
  }
  embedding::reset_embedding_client();
}

TEST_F(MemoryStoreTest, RootPathWithNulIsRefused) {
  // The length constructor keeps the embedded NUL that a plain C-string constructor would stop at,
  // so the store is given all 8 characters with a NUL in the middle.
  EXPECT_THROW(LocalMemoryStore(std::string("bad\0root", 8)), InvalidInputError);
}

// SQLite's own words ("unable to open database file") do not say why: the message names the
// database and gives the system's cause.
TEST_F(MemoryStoreTest, ADatabaseThatCannotBeOpenedIsNamedWithTheSystemsCause) {
  // A data root the user may enter but not write: the database cannot be made in it.
  namespace fs = std::filesystem;
  fs::create_directories(root_);
  // Read and search rights without write let the other user reach the root but not create
  // memory_store.db in it.
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(temp_dir_.path(), read_only);
  fs::permissions(root_, read_only);
  // The lambda's result comes back as status: 0 when the error names the file and gives the cause,
  // 2 when either is missing, 3 when the store opened.
  const int status = tests::support::run_as_user(tests::support::unprivileged_user(), [&] {
    try {
      LocalMemoryStore store(root_.string());
    } catch (const IoError& error) {
      const std::string message = error.what();
      const bool named = message.find((root_ / "memory_store.db").string()) != std::string::npos;
      const bool caused = message.find("Permission denied") != std::string::npos;
      return named && caused ? 0 : 2;
    }
    return 3;
  });
  // Write rights are restored before the check so the temporary tree can still be removed
  // afterwards.
  fs::permissions(temp_dir_.path(), fs::perms::owner_all);
  fs::permissions(root_, fs::perms::owner_all);
  EXPECT_EQ(status, 0) << "2: message without the file or the cause, 3: opened";
}

TEST_F(MemoryStoreTest, AddMemoryFillsDefaultsInRecordOrder) {
  auto store = open_store();
  const std::string id = store->add_memory("a");
  const Json record = store->get_memory_by_id("a", id);
  std::vector<std::string> keys;
  // The key order check depends on the Json type keeping keys in the order the store wrote them.
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "content", "lossless_restatement", "memory_type",
                                            "keywords", "persons", "entities", "topic",
                                            "importance", "metadata", "created_at"}));
  EXPECT_EQ(record["id"], id);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(record["content"], "");
  EXPECT_EQ(record["lossless_restatement"], "");
  EXPECT_EQ(record["memory_type"], "semantic");
  EXPECT_EQ(record["keywords"], Json::array());
  EXPECT_EQ(record["persons"], Json::array());
  EXPECT_EQ(record["entities"], Json::array());
  EXPECT_EQ(record["topic"], "");
  EXPECT_EQ(record["importance"], 0.5);
  EXPECT_EQ(record["metadata"], Json::object());
  EXPECT_GE(record["created_at"].get<std::string>().size(), 19u);
}

TEST_F(MemoryStoreTest, AddMemoryKeepsGivenFields) {
  auto store = open_store();
  const Json metadata = {{"source", "chat"}, {"n", 3}};
  const std::string id = store->add_memory(
      "a", {.content = "Alice likes tea",
            .lossless_restatement = "Alice said she likes green tea",
            .memory_type = "episodic",
            .keywords = {"tea", "Alice"},
            .persons = {"Alice"},
            .entities = {"green tea", "tea house"},
            .topic = "preferences",
            .importance = 0.9,
            .metadata = metadata});
  const Json record = store->get_memory_by_id("a", id);
  EXPECT_EQ(record["content"], "Alice likes tea");
  EXPECT_EQ(record["lossless_restatement"], "Alice said she likes green tea");
  EXPECT_EQ(record["memory_type"], "episodic");
  EXPECT_EQ(record["keywords"], Json({"tea", "Alice"}));
  EXPECT_EQ(record["persons"], Json({"Alice"}));
  EXPECT_EQ(record["entities"], Json({"green tea", "tea house"}));
  EXPECT_EQ(record["topic"], "preferences");
  EXPECT_EQ(record["importance"], 0.9);
  EXPECT_EQ(record["metadata"], metadata);
}

TEST_F(MemoryStoreTest, AddMemoryRefusesFieldsOfTheWrongTypeAndStoresNothing) {
  auto store = open_store();
  const struct {
    MemoryFields fields;
    const char* message;
  } cases[] = {
      {{.content = 1}, "content must be a text"},
      {{.lossless_restatement = Json::array()}, "lossless_restatement must be a text"},
      {{.memory_type = false}, "memory_type must be a text"},
      {{.keywords = "tea"}, "keywords must be a list"},
      {{.persons = Json::object()}, "persons must be a list"},
      {{.entities = 3}, "entities must be a list"},
      {{.topic = 2.5}, "topic must be a text"},
      {{.importance = "high"}, "importance must be a number"},
      {{.importance = true}, "importance must be a number"},
      {{.metadata = Json::array()}, "metadata must be an object"},
      // Readers match, list and compare these lists' items as texts.
      {{.keywords = Json::array({"tea", 1})}, "keywords[1] must be a text"},
      {{.persons = Json::array({Json{{"name", "Bob"}}})}, "persons[0] must be a text"},
      {{.persons = Json::array({"Ann", nullptr})}, "persons[1] must be a text"},
      {{.entities = Json::array({Json::array({"x"})})}, "entities[0] must be a text"},
  };
  // Each case sets one field to a wrong type, and the exact message is compared, so each field is
  // checked and named on its own.
  for (const auto& c : cases) {
    try {
      store->add_memory("a", c.fields);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const InvalidInputError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Nothing is listed and no agent is known afterwards, so validation fails before the agent is
  // recorded or any row is written.
  EXPECT_EQ(store->list_memories("a"), Json::array());
  EXPECT_EQ(store->list_agents(), Json::array());
}

TEST_F(MemoryStoreTest, ListMemoriesNewestFirstWithTypeLimitAndOffset) {
  auto store = open_store();
  // Five memories in this order; listing is newest first, so all[0] is the fifth (semantic) and
  // all[4] the first.
  for (const char* type : {"semantic", "episodic", "semantic", "working", "semantic"}) {
    store->add_memory("a", {.content = std::string(type), .memory_type = type});
  }
  const std::vector<std::string> all = ids_of(store->list_memories("a"));
  ASSERT_EQ(all.size(), 5u);
  const struct {
    const char* memory_type;  // nullptr: every type
    int limit;
    int offset;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, DEFAULT_LIST_LIMIT, 0, all},
      {nullptr, 2, 0, {all[0], all[1]}},
      {nullptr, 2, 3, {all[3], all[4]}},
      {nullptr, 10, -4, all},
      {nullptr, 0, 0, {}},
      {nullptr, -1, 0, {}},
      {nullptr, 50, 9, {}},
      {"semantic", 50, 0, {all[0], all[2], all[4]}},
      {"semantic", 1, 1, {all[2]}},
      {"procedural", 50, 0, {}},
  };
  for (const auto& c : cases) {
    ListMemoriesOptions options{.limit = c.limit, .offset = c.offset};
    if (c.memory_type != nullptr) options.memory_type = c.memory_type;
    EXPECT_EQ(ids_of(store->list_memories("a", options)), c.expected)
        << (c.memory_type ? c.memory_type : "-") << " " << c.limit << " " << c.offset;
  }
  // Empty options behave like the default listing.
  EXPECT_EQ(ids_of(store->list_memories("a", {})), all);
  EXPECT_EQ(field_of(store->list_memories("a"), "content"),
            (std::vector<std::string>{"semantic", "working", "semantic", "episodic", "semantic"}));
  EXPECT_EQ(store->list_memories("b"), Json::array());
}

TEST_F(MemoryStoreTest, GetMemoryByIdPrefixAndAmbiguity) {
  auto store = open_store();
  // Two ids share the prefix "abcdefgh", "short" is below prefix length, and "zyxwvuts-only" is
  // alone with its prefix.
  import_with_ids(*store, "a", {"abcdefgh-one", "abcdefgh-two", "short", "zyxwvuts-only"});
  store->add_memory("b", {.content = "other agent"});
  const struct {
    const char* id;
    const char* expected;  // content, or nullptr for nothing
  } cases[] = {
      {"abcdefgh-one", "memory abcdefgh-one"},  // full id
      {"short", "memory short"},                // a short id matches exactly
      {"zyxwvuts", "memory zyxwvuts-only"},     // 8-character prefix
      {"zyxwvuts-o", "memory zyxwvuts-only"},   // longer prefix
      {"zyxwvut", nullptr},                     // 7 characters name nothing
      {"abcdefgh", nullptr},                    // ambiguous: names no single memory
      {"", nullptr},
      {"sho", nullptr},
      {"nothing-like-it", nullptr},
      {"abcdefgh%", nullptr},  // no pattern syntax
      {"abcdefg_", nullptr},
  };
  for (const auto& c : cases) {
    const Json record = store->get_memory_by_id("a", c.id);
    if (c.expected == nullptr) {
      EXPECT_TRUE(record.is_null()) << c.id;
    } else {
      EXPECT_EQ(record.value("content", ""), c.expected) << c.id;
    }
  }
  // Lookups are scoped to the agent: agent b cannot reach agent a's memory even by its full id.
  EXPECT_TRUE(store->get_memory_by_id("b", "abcdefgh-one").is_null());
}

// The folder view names an item by the first 8 characters of its id unless its id is among those
// that share them: every id the answer leaves out is found by its prefix, and every one it gives
// is not (an exact 8-character id, another id beginning with the prefix; another agent's ids and
// other kinds of item are apart). Characters, not bytes: "é" is two bytes.
TEST_F(MemoryStoreTest, IdsSharingPrefixAreThoseTheirPrefixDoesNotFind) {
  auto store = open_store();
  // Eight "é" are 8 characters but 16 bytes, so a byte-based prefix would cut the id short and
  // make the two accented ids look distinct.
  const std::string accented = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  const std::vector<std::string> ids = {
      "note-000",      "note-000001", "note-000002",   "sameprefix-one", "sameprefix-two",
      "zyxwvuts-only", "short",       accented + "-a", accented + "-b",  "abcdefgh-mine"};
  import_with_ids(*store, "a", ids);
  import_with_ids(*store, "b", {"abcdefgh-theirs"});
  std::vector<std::string> asked = ids;
  asked.push_back("never-stored");
  // "note-000" is not reported: its own 8-character prefix is its full id, and the exact match
  // wins over note-000001 and note-000002, which are reported because "note-000" cannot name them.
  // "never-stored" and agent b's "abcdefgh-theirs" play no part, and "abcdefgh-mine" is alone for
  // agent a.
  const std::vector<std::string> shared = store->ids_sharing_prefix(ItemKind::Memory, "a", asked);
  EXPECT_EQ(shared, (std::vector<std::string>{"note-000001", "note-000002", "sameprefix-one",
                                              "sameprefix-two", accented + "-a", accented + "-b"}));
  // For every id, being found alone by its prefix and being in the shared list must be opposites.
  for (const std::string& id : ids) {
    const Json found = store->get_memory_by_id("a", common::cp_prefix(id, 8));
    const bool named_alone = found.is_object() && found["id"] == id;
    EXPECT_NE(named_alone, std::find(shared.begin(), shared.end(), id) != shared.end()) << id;
  }
  // The same ids asked about as log items share nothing, since they exist only as memories.
  EXPECT_EQ(store->ids_sharing_prefix(ItemKind::Log, "a", ids), std::vector<std::string>{});
}

TEST_F(MemoryStoreTest, DeleteMemoryRemovesOneItemEverywhere) {
  auto store = open_store();
  import_with_ids(*store, "a", {"abcdefgh-one", "abcdefgh-two", "zyxwvuts-only"});
  // Deletion resolves ids like lookup: an ambiguous prefix, an empty id, 7 characters or another
  // agent's name remove nothing.
  EXPECT_FALSE(store->delete_memory("a", "abcdefgh"));  // ambiguous: nothing deleted
  EXPECT_FALSE(store->delete_memory("a", ""));
  EXPECT_FALSE(store->delete_memory("a", "zyxwvut"));
  EXPECT_FALSE(store->delete_memory("b", "zyxwvuts"));  // another agent's
  // Imported memories carry no type and are counted as semantic, so all three remain.
  EXPECT_EQ(store->count_memories("a", "semantic"), 3);

  EXPECT_TRUE(store->delete_memory("a", "zyxwvuts"));
  EXPECT_TRUE(store->get_memory_by_id("a", "zyxwvuts-only").is_null());
  // The deleted memory also leaves search results.
  EXPECT_EQ(store->search_memory("a", "zyxwvuts"), Json::array());
  EXPECT_FALSE(store->delete_memory("a", "zyxwvuts-only"));

  EXPECT_TRUE(store->delete_memory("a", "abcdefgh-one"));
  // Once abcdefgh-one is gone the prefix names only abcdefgh-two, so the same call now succeeds.
  EXPECT_TRUE(store->delete_memory("a", "abcdefgh"));  // no longer ambiguous
  EXPECT_EQ(store->count_memories("a", "semantic"), 0);
}

TEST_F(MemoryStoreTest, CountMemoriesByType) {
  auto store = open_store();
  for (const char* type : {"semantic", "episodic", "semantic", "diary"}) {
    store->add_memory("a", {.memory_type = type});
  }
  store->add_memory("b", {.memory_type = "semantic"});
  // Types match exactly and case-sensitively, any text is a type ("diary"), and an unknown agent
  // counts 0.
  EXPECT_EQ(store->count_memories("a", "semantic"), 2);
  EXPECT_EQ(store->count_memories("a", "episodic"), 1);
  EXPECT_EQ(store->count_memories("a", "diary"), 1);
  EXPECT_EQ(store->count_memories("a", "working"), 0);
  EXPECT_EQ(store->count_memories("a", "Semantic"), 0);
  EXPECT_EQ(store->count_memories("nobody", "semantic"), 0);
}

TEST_F(MemoryStoreTest, AgentsAreListedInTheOrderFirstSeen) {
  auto store = open_store();
  // Any kind of write records its agent; a repeated agent is not listed again, the empty id is an
  // agent, and order is first appearance, not alphabetical.
  store->_ensure_agent("zoe");
  store->add_memory("adam");
  store->_ensure_agent("zoe");
  store->create_checkpoint("", {.name = "empty agent id"});
  store->add_document("Ünïcode agent", {.filename = "x.md"});
  store->_log_activity("bob", "access", "session_start", "session", "s1", "system", "system");
  EXPECT_EQ(store->list_agents(), Json({"zoe", "adam", "", "Ünïcode agent", "bob"}));
}

TEST_F(MemoryStoreTest, AgentStatsCountEveryKind) {
  auto store = open_store();
  // A memory typed "total" is counted, yet the "total" key still reports all 5 memories, not that
  // one.
  for (const char* type : {"semantic", "semantic", "episodic", "diary", "total"}) {
    store->add_memory("a", {.memory_type = type});
  }
  store->add_document("a", {.filename = "n.md"});
  store->create_checkpoint("a", {.name = "c", .checkpoint_type = "session"});
  store->create_checkpoint("a", {.name = "d"});
  store->_log_activity("a", "access", "x");
  // Logs is 1, so the adds, the document and the checkpoints above add no entries to that count;
  // checkpoints of both types are counted together.
  const Json expected = {
      {"agent_id", "a"},
      {"memories",
       {{"total", 5}, {"episodic", 1}, {"semantic", 2}, {"procedural", 0}, {"working", 0},
        {"diary", 1}}},
      {"documents", 1},
      {"checkpoints", 2},
      {"logs", 1}};
  EXPECT_EQ(store->get_agent_stats("a"), expected);
  // An agent with no data gets zero counts rather than an error.
  EXPECT_EQ(store->get_agent_stats("new")["memories"]["total"], 0);
}

TEST(FileNameKey, TakesTheTextAfterTheLastUnderscoreBeforeTheFirstDot) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"2024-05-01T10-20-30_01234567.json", "01234567"},
      {"Checkpoint_2024-05-01T10-20-30_abcdef12.json", "abcdef12"},
      {"Doc_abcdefgh.md", "abcdefgh"},
      {"notes.md", "notes"},
      {"my_notes.final.md", "notes"},
      {"abc", "abc"},
      {"trailing_", ""},
      {"_.json", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_key(c.name), c.key) << c.name;
}

TEST(CheckpointFolder, SessionsForSessionTypeElseSnapshots) {
  // Only the exact lowercase "session" selects sessions; any other text, including "Session" and
  // "", selects snapshots.
  EXPECT_EQ(checkpoint_folder("session"), "sessions");
  EXPECT_EQ(checkpoint_folder("snapshot"), "snapshots");
  EXPECT_EQ(checkpoint_folder("Session"), "snapshots");
  EXPECT_EQ(checkpoint_folder(""), "snapshots");
}

}  // namespace
}  // namespace nurvex::memory_store
