// read_file, write_file, delete_file and get_stats.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "tests/conversation/vfs/vfs_fixture.hpp"

namespace nurvex::conversation::vfs::testing {
namespace {

// A memory is listed under its creation time with ':' turned to '-', then an underscore, the first
// eight characters of its id and ".json".
TEST_F(ConversationVfsTest, FilesAreReadByTheirListedPaths) {
  import_memories("a", {{{"id", "0123456789abcdef"},
                         {"content", "h\u00e9llo"},
                         {"memory_type", "episodic"},
                         {"keywords", {"k"}},
                         {"metadata", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}},
                         {"created_at", "2024-05-01T10:20:30"}}});
  const Json memory_path = fs_.list_dir("a", "context/episodic")[0]["path"];
  EXPECT_EQ(memory_path, "context/episodic/2024-05-01T10-20-30_01234567.json");
  // The content is the full stored record, including defaults such as importance 0.5 and the empty
  // lists. It is pretty-printed with a two-space indent and sorted keys, while metadata comes back
  // in its stored key order, z before a.
  const auto memory = fs_.read_file("a", memory_path.get<std::string>());
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->dump(), Json({{"content", R"({
  "content": "h\u00e9llo",
  "created_at": "2024-05-01T10:20:30",
  "entities": [],
  "id": "0123456789abcdef",
  "importance": 0.5,
  "keywords": [
    "k"
  ],
  "lossless_restatement": "",
  "memory_type": "episodic",
  "metadata": {
    "a": {
      "b": 3,
      "y": 2
    },
    "z": 1
  },
  "persons": [],
  "topic": ""
})"},
                                  {"metadata", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}},
                                  {"type", "json"}})
                                .dump());

  // A document reads back with its content as stored and with type "markdown".
  store_.add_document("a", {.filename = "notes.md", .content = "hi", .metadata = {{"m", 1}}});
  const Json document_path = fs_.list_dir("a", "documents/knowledge")[0]["path"];
  EXPECT_EQ(fs_.read_file("a", document_path.get<std::string>()),
            (Json{{"content", "hi"}, {"metadata", {{"m", 1}}}, {"type", "markdown"}}));

  // A "session" checkpoint is listed under checkpoints/sessions. Its content is JSON text that
  // parses back to the stored checkpoint, and its metadata keeps the order b, a.
  const std::string checkpoint = store_.create_checkpoint(
      "a", {.name = "cp", .checkpoint_type = "session", .metadata = {{"b", 1}, {"a", 2}}});
  const Json checkpoint_path = fs_.list_dir("a", "checkpoints/sessions")[0]["path"];
  const auto checkpoint_file = fs_.read_file("a", checkpoint_path.get<std::string>());
  ASSERT_TRUE(checkpoint_file.has_value());
  EXPECT_EQ((*checkpoint_file)["type"], "json");
  EXPECT_EQ((*checkpoint_file)["metadata"], (Json{{"b", 1}, {"a", 2}}));
  EXPECT_EQ(common::parse_json((*checkpoint_file)["content"].get<std::string>()),
            store_.get_checkpoint_by_id("a", checkpoint));

  // A log reads as "text" with empty metadata. Its content has the form "<time> -
  // <action>\n\nDetails:\n" followed by the details as JSON.
  store_._log_activity("a", "access", "opened");
  const Json log_path = fs_.list_dir("a", "logs/activity")[0]["path"];
  const auto log = fs_.read_file("a", log_path.get<std::string>());
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ((*log)["type"], "text");
  EXPECT_EQ((*log)["metadata"], Json::object());
  EXPECT_NE((*log)["content"].get<std::string>().find(" - opened\n\nDetails:\n{\n"),
            std::string::npos);
}

// Each case makes one store operation answer with a canned record. The path's top folder picks the
// operation, and the record alone shapes the file.
TEST_F(ConversationVfsTest, FileContentOfEachKind) {
  // Memory content sorts keys at every depth (c before d inside the array), while checkpoint
  // content keeps the record's order: name, id, metadata.
  const struct {
    const char* path;
    const char* answering;  // the store operation that gives the record
    Json record;
    Json expected;
  } cases[] = {
      {"context/x/a_m1.json", "get_memory_by_id",
       {{"topic", "t"}, {"id", "m1"}, {"metadata", {{"b", Json::array({{{"d", 1}, {"c", 2}}})}}}},
       {{"content", "{\n  \"id\": \"m1\",\n  \"metadata\": {\n    \"b\": [\n      {\n"
                    "        \"c\": 2,\n        \"d\": 1\n      }\n    ]\n  },\n  \"topic\": \"t\"\n}"},
        {"metadata", {{"b", Json::array({{{"d", 1}, {"c", 2}}})}}},
        {"type", "json"}}},
      {"context/x/a_m2.json", "get_memory_by_id", {{"id", "m2"}},
       {{"content", "{\n  \"id\": \"m2\"\n}"}, {"metadata", Json::object()}, {"type", "json"}}},
      {"checkpoints/s/c.json", "get_checkpoint_by_id",
       {{"name", "n"}, {"id", "c"}, {"metadata", {{"b", 1}, {"a", 2}}}},
       {{"content",
         "{\n  \"name\": \"n\",\n  \"id\": \"c\",\n  \"metadata\": {\n    \"b\": 1,\n    \"a\": 2\n  }\n}"},
        {"metadata", {{"b", 1}, {"a", 2}}},
        {"type", "json"}}},
      {"documents/k/d.md", "get_document_by_id", {{"id", "d"}},
       {{"content", ""}, {"metadata", Json::object()}, {"type", "markdown"}}},
      {"documents/k/d.md", "get_document_by_id",
       {{"content", "text"}, {"content_type", "plain"}, {"metadata", {{"m", true}}}},
       {{"content", "text"}, {"metadata", {{"m", true}}}, {"type", "plain"}}},
      {"logs/a/l.txt", "get_log_by_id",
       {{"created_at", "2024-05-01T10:20:30"}, {"action", "opened"}},
       {{"content", "2024-05-01T10:20:30 - opened\n\nDetails:\n{}"},
        {"metadata", Json::object()},
        {"type", "text"}}},
      {"logs/a/l.txt", "get_log_by_id",
       {{"id", "l"}, {"details", {{"b", 1}, {"a", "x"}}}},
       {{"content", " - \n\nDetails:\n{\n  \"b\": 1,\n  \"a\": \"x\"\n}"},
        {"metadata", Json::object()},
        {"type", "text"}}},
      {"logs/a/l.txt", "get_log_by_id", {{"created_at", nullptr}, {"action", 3}},
       {{"content", "None - 3\n\nDetails:\n{}"}, {"metadata", Json::object()}, {"type", "text"}}},
  };
  // A document with no content reads as "" of type markdown, and a given content_type becomes the
  // type. A log with missing fields prints them empty with details "{}", a null time prints as
  // "None" and a number action as its digits. Clearing the answers after each case keeps one case
  // from leaking into the next.
  for (const auto& c : cases) {
    store_.answers[c.answering] = c.record;
    EXPECT_EQ(fs_.read_file("a", c.path), c.expected) << c.path << " " << c.record.dump();
    store_.answers.clear();
  }
}

// Every getter answers null and every delete answers false, so every read gives nullopt and every
// delete gives false. What is checked is which store call, if any, each path makes.
TEST_F(ConversationVfsTest, PathsNameTheItemByTheTextAfterTheLastUnderscore) {
  store_.answers["get_memory_by_id"] = nullptr;
  store_.answers["get_document_by_id"] = nullptr;
  store_.answers["get_checkpoint_by_id"] = nullptr;
  store_.answers["get_log_by_id"] = nullptr;
  for (const char* op : {"delete_memory", "delete_document", "delete_checkpoint", "delete_log"}) {
    store_.answers[op] = false;
  }
  // The top folder matches in any case, and outer slashes are trimmed. The read id is the third
  // segment and the delete id the last, each taken after its last underscore and before its first
  // dot. So "my_notes.final.md" gives "notes", "name_" gives "", and "a/b_01234567.json" reads "a"
  // but deletes "01234567". A path that names no item, or has an unknown top folder, makes no
  // call.
  const struct {
    const char* path;
    Json read_call;    // null: no store call
    Json delete_call;  // null: no store call
  } cases[] = {
      {"context/episodic", nullptr, nullptr},
      {"/context/episodic/", nullptr, nullptr},
      {"/context/semantic/2024-05-01T10-20-30_01234567.json/",
       {"get_memory_by_id", "a", "01234567"}, {"delete_memory", "a", "01234567"}},
      {"CONTEXT/x/a_01234567.json", {"get_memory_by_id", "a", "01234567"},
       {"delete_memory", "a", "01234567"}},
      {"context/episodic/a/b_01234567.json", {"get_memory_by_id", "a", "a"},
       {"delete_memory", "a", "01234567"}},
      {"documents/knowledge/notes.md", {"get_document_by_id", "a", "notes"},
       {"delete_document", "a", "notes"}},
      {"Documents/knowledge/my_notes.final.md", {"get_document_by_id", "a", "notes"},
       {"delete_document", "a", "notes"}},
      {"checkpoints/sessions/Checkpoint_2024-05-01T10-20-30_abcd1234.json",
       {"get_checkpoint_by_id", "a", "abcd1234"}, {"delete_checkpoint", "a", "abcd1234"}},
      {"logs/errors/Log_x_abcd1234.txt", {"get_log_by_id", "a", "abcd1234"},
       {"delete_log", "a", "abcd1234"}},
      {"logs/errors/abc", {"get_log_by_id", "a", "abc"}, {"delete_log", "a", "abc"}},
      {"context/episodic/name_", {"get_memory_by_id", "a", ""}, {"delete_memory", "a", ""}},
      {"context/episodic/_.json", {"get_memory_by_id", "a", ""}, {"delete_memory", "a", ""}},
      {"context//x", {"get_memory_by_id", "a", "x"}, {"delete_memory", "a", "x"}},
      {"agents/a/stats.json", nullptr, nullptr},
      {"files/x/y", nullptr, nullptr},
  };
  // The calls are cleared before both the read and the delete, so each list holds only that step's
  // calls.
  for (const auto& c : cases) {
    store_.calls.clear();
    EXPECT_EQ(fs_.read_file("a", c.path), std::nullopt) << c.path;
    EXPECT_EQ(store_.calls, c.read_call.is_null() ? std::vector<Json>{}
                                                  : std::vector<Json>{c.read_call})
        << c.path;
    store_.calls.clear();
    EXPECT_FALSE(fs_.delete_file("a", c.path)) << c.path;
    EXPECT_EQ(store_.calls, c.delete_call.is_null() ? std::vector<Json>{}
                                                    : std::vector<Json>{c.delete_call})
        << c.path;
  }
}

// Both ids start with "abcdefgh", so that prefix names two memories and neither read nor delete
// acts. An empty id matches nothing, and the count of 2 confirms nothing was removed.
TEST_F(ConversationVfsTest, AnIdReadsAndDeletesOnlyTheOneItemItNames) {
  import_memories("a", {{{"id", "abcdefgh-one"}, {"content", "one"}},
                        {{"id", "abcdefgh-two"}, {"content", "two"}}});
  EXPECT_EQ(fs_.read_file("a", "context/semantic/x_abcdefgh.json"), std::nullopt);
  EXPECT_FALSE(fs_.delete_file("a", "context/semantic/x_abcdefgh.json"));
  EXPECT_EQ(fs_.read_file("a", "context/semantic/x_.json"), std::nullopt);
  EXPECT_FALSE(fs_.delete_file("a", "context/semantic/x_.json"));
  EXPECT_EQ(store_.count_memories("a", "semantic"), 2);

  // The full id matches exactly one memory.
  const auto one = fs_.read_file("a", "context/semantic/x_abcdefgh-one.json");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(common::parse_json((*one)["content"].get<std::string>())["content"], "one");
  EXPECT_TRUE(fs_.delete_file("a", "context/semantic/x_abcdefgh-one.json"));
  EXPECT_EQ(store_.count_memories("a", "semantic"), 1);
  // The prefix now names one memory.
  EXPECT_TRUE(fs_.read_file("a", "context/semantic/x_abcdefgh.json").has_value());
  // After the first memory is deleted the prefix names one memory and resolves. Deleting again
  // finds nothing and returns false.
  EXPECT_TRUE(fs_.delete_file("a", "context/semantic/x_abcdefgh.json"));
  EXPECT_FALSE(fs_.delete_file("a", "context/semantic/x_abcdefgh.json"));
}

// Every path the listing gives reads, and deletes, the memory it was given for, whatever its id
// and creation time hold: "_", "." and "/" (which would split the name elsewhere, or the path)
// and "%" are written as %XX, and a memory named by another's id (or a part of it) is not the
// one read. The system's own ids and times keep the plain {created}_{id8} form.
TEST_F(ConversationVfsTest, EveryListedMemoryPathReadsThatMemory) {
  // Only the first eight characters of an id are kept before escaping, so "ab_cd.ef-123456"
  // becomes "ab%5Fcd%2Eef". Times lose their fractional seconds, and a '/' in a time is escaped
  // too. "abc" reads its own memory even though "abc.defghij" starts with it.
  const struct {
    const char* id;
    const char* created;
    const char* name;  // as listed
  } memories[] = {
      {"ab_cd.ef-123456", "2024-05-01T10:20:30", "2024-05-01T10-20-30_ab%5Fcd%2Eef.json"},
      {"cd", "2024-05-01T10:20:31", "2024-05-01T10-20-31_cd.json"},
      {"abc", "2024-05-01T10:20:32", "2024-05-01T10-20-32_abc.json"},
      {"abc.defghij", "2024-05-01T10:20:33", "2024-05-01T10-20-33_abc%2Edefg.json"},
      {"x/y/z", "2024-05-01T10:20:34", "2024-05-01T10-20-34_x%2Fy%2Fz.json"},
      {"slash-time", "2024/05/01 10:20", "2024%2F05%2F01 10-20_slash-ti.json"},
      {"50%_off", "2024-05-01T10:20:36", "2024-05-01T10-20-36_50%25%5Foff.json"},
      {"a_", "2024-05-01T10:20:37", "2024-05-01T10-20-37_a%5F.json"},
      {"%41", "2024-05-01T10:20:38", "2024-05-01T10-20-38_%2541.json"},
      {"0f2d6c3e-5b1a-4c1e-9a7d-2f6b8c9d0e1f", "2024-05-01T10:20:39.123456",
       "2024-05-01T10-20-39_0f2d6c3e.json"},
  };
  Json records = Json::array();
  for (const auto& memory : memories) {
    records.push_back({{"id", memory.id}, {"content", memory.id}, {"created_at", memory.created}});
  }
  import_memories("a", records);
  const Json nodes = fs_.list_dir("a", "context/semantic");
  // Each imported memory gives exactly one node. Nodes are matched by id, so the test does not
  // rely on listing order.
  ASSERT_EQ(nodes.size(), std::size(memories));
  for (const Json& node : nodes) {
    const std::string id = node["id"].get<std::string>();
    SCOPED_TRACE(id);
    const auto memory = std::find_if(std::begin(memories), std::end(memories),
                                     [&](const auto& m) { return id == m.id; });
    ASSERT_NE(memory, std::end(memories));
    EXPECT_EQ(node["name"], memory->name);
    EXPECT_EQ(node["path"], std::string("context/semantic/") + memory->name);
    // The second path differs in case, subfolder and outer slashes, so reading depends on neither
    // the case of the top folder nor the subfolder.
    for (const std::string& path : {node["path"].get<std::string>(),
                                    "/CONTEXT/episodic/" + node["name"].get<std::string>() + "/"}) {
      const auto read = fs_.read_file("a", path);
      ASSERT_TRUE(read.has_value()) << path;
      EXPECT_EQ(common::parse_json((*read)["content"].get<std::string>())["id"], id) << path;
    }
  }
  // Deleting by the listed path deletes that memory and no other.
  for (const Json& node : nodes) {
    SCOPED_TRACE(node["id"].dump());
    const auto before = store_.count_memories("a", "semantic");
    EXPECT_TRUE(fs_.delete_file("a", node["path"].get<std::string>()));
    EXPECT_EQ(store_.count_memories("a", "semantic"), before - 1);
    EXPECT_EQ(store_.get_memory_by_id("a", node["id"].get<std::string>()), nullptr);
  }
}

TEST_F(ConversationVfsTest, WritesGoToTheStoreWithTheSubFolderAsGiven) {
  const Json none;
  // A context write calls add_memory with the subfolder as memory_type, case kept, every other
  // field null, and metadata {} when none or an empty object is given. A documents write calls
  // add_document with the next segment as filename, the subfolder as folder and content_type
  // markdown.
  const struct {
    const char* path;
    Json metadata;
    Json call;  // null: nothing written
  } cases[] = {
      {"context/Working/n", none,
       {"add_memory", "a",
        {{"content", "c"}, {"lossless_restatement", nullptr}, {"memory_type", "Working"},
         {"keywords", nullptr}, {"persons", nullptr}, {"entities", nullptr}, {"topic", nullptr},
         {"importance", nullptr}, {"metadata", Json::object()}}}},
      {"/context/anything/", Json::object(),
       {"add_memory", "a",
        {{"content", "c"}, {"lossless_restatement", nullptr}, {"memory_type", "anything"},
         {"keywords", nullptr}, {"persons", nullptr}, {"entities", nullptr}, {"topic", nullptr},
         {"importance", nullptr}, {"metadata", Json::object()}}}},
      {"documents/references/a/b", {{"k", 1}},
       {"add_document", "a",
        {{"filename", "a"}, {"content", "c"}, {"folder", "references"}, {"metadata", {{"k", 1}}},
         {"content_type", "markdown"}}}},
      {"Documents/knowledge", none,
       {"add_document", "a",
        {{"filename", "doc_20250131_091500.md"}, {"content", "c"}, {"folder", "knowledge"},
         {"metadata", Json::object()}, {"content_type", "markdown"}}}},
      {"documents", none, nullptr},
      {"context", none, nullptr},
      {"checkpoints/sessions/x", none, nullptr},
      {"logs/activity/x", none, nullptr},
      {"agents/a/context", none, nullptr},
      {"other/x", none, nullptr},
  };
  // With no filename the name becomes "doc_", then the clock as YYYYMMDD_HHMMSS, then ".md", so
  // NOW gives doc_20250131_091500.md. A missing subfolder, or a checkpoints, logs, agents or other
  // top folder, returns nullopt and calls nothing.
  for (const auto& c : cases) {
    store_.calls.clear();
    const auto id = fs_.write_file("a", c.path, "c", c.metadata);
    if (c.call.is_null()) {
      EXPECT_EQ(id, std::nullopt) << c.path;
      EXPECT_TRUE(store_.calls.empty()) << c.path;
    } else {
      EXPECT_EQ(store_.calls, std::vector<Json>{c.call}) << c.path;
      ASSERT_TRUE(id.has_value()) << c.path;
      // Each returned id is 36 characters long.
      EXPECT_EQ(id->size(), 36u);
    }
  }
  // The store keeps the entries under the types as written, "Working" included.
  EXPECT_EQ(store_.count_memories("a", "Working"), 1);
  EXPECT_EQ(store_.count_memories("a", "anything"), 1);
  EXPECT_EQ(store_.count_documents("a", "references"), 1);
}

// Metadata is left out here. Size 6 is the byte length of "a fact".
TEST_F(ConversationVfsTest, WrittenMemoryIsListedReadAndDeleted) {
  const auto id = fs_.write_file("a", "context/semantic", "a fact");
  ASSERT_TRUE(id.has_value());
  const Json nodes = fs_.list_dir("a", "context/semantic");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["id"], *id);
  EXPECT_EQ(nodes[0]["size"], 6);
  const std::string path = nodes[0]["path"];
  const auto file = fs_.read_file("a", path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(common::parse_json((*file)["content"].get<std::string>())["content"], "a fact");
  EXPECT_TRUE(fs_.delete_file("a", path));
  EXPECT_EQ(fs_.read_file("a", path), std::nullopt);
  // After the delete the same path neither reads nor deletes.
  EXPECT_FALSE(fs_.delete_file("a", path));
}

// An agent with nothing stored still gets every folder with a count of 0. Comparing dumps also
// fixes the key order.
TEST_F(ConversationVfsTest, FolderStatsCountEveryFolder) {
  const Json empty = {{"agent_id", "nobody"},
                      {"context", {{"episodic", 0}, {"semantic", 0}, {"procedural", 0}, {"working", 0}}},
                      {"documents", {{"knowledge", 0}, {"references", 0}}},
                      {"checkpoints", {{"snapshots", 0}, {"sessions", 0}}},
                      {"logs", {{"activity", 0}, {"errors", 0}}},
                      {"total_memories", 0},
                      {"total_documents", 0}};
  EXPECT_EQ(fs_.get_stats("nobody").dump(), empty.dump());
  std::vector<std::string> ops;
  // call[2] is the folder argument of each count call, so the stats make one call per folder, in
  // this order.
  for (const Json& call : store_.calls) ops.push_back(call[0].get<std::string>() + " " + call[2].get<std::string>());
  EXPECT_EQ(ops, (std::vector<std::string>{
                     "count_memories episodic", "count_memories semantic",
                     "count_memories procedural", "count_memories working",
                     "count_documents knowledge", "count_documents references",
                     "count_checkpoints snapshots", "count_checkpoints sessions",
                     "count_logs activity", "count_logs errors"}));

  // total_memories comes to 3, the sum of the four context counts, so the "diary" memory is stored
  // but never counted.
  fs_.write_file("a", "context/episodic", "1");
  fs_.write_file("a", "context/episodic", "2");
  fs_.write_file("a", "context/working", "3");
  fs_.write_file("a", "context/diary", "not counted");
  fs_.write_file("a", "documents/references", "4");
  store_.create_checkpoint("a", {.name = "s", .checkpoint_type = "session"});
  // A checkpoint with no type counts under snapshots.
  store_.create_checkpoint("a", {.name = "m"});
  store_._log_activity("a", "access", "x");
  store_._log_activity("a", "error", "y", "", "", "system", "system", "error");
  EXPECT_EQ(fs_.get_stats("a").dump(),
            Json({{"agent_id", "a"},
                  {"context", {{"episodic", 2}, {"semantic", 0}, {"procedural", 0}, {"working", 1}}},
                  {"documents", {{"knowledge", 0}, {"references", 1}}},
                  {"checkpoints", {{"snapshots", 1}, {"sessions", 1}}},
                  {"logs", {{"activity", 1}, {"errors", 1}}},
                  {"total_memories", 3},
                  {"total_documents", 1}})
                .dump());
}

// Store exceptions are passed on, not turned into nullopt, false or zeros. fail_on names the
// operation that throws.
TEST_F(ConversationVfsTest, StoreErrorsReachTheCaller) {
  store_.fail_on = "get_document_by_id";
  EXPECT_THROW(fs_.read_file("a", "documents/k/x.md"), Error);
  store_.fail_on = "delete_log";
  EXPECT_THROW(fs_.delete_file("a", "logs/a/x.txt"), Error);
  store_.fail_on = "count_logs";
  EXPECT_THROW(fs_.get_stats("a"), Error);
  store_.fail_on = "add_memory";
  EXPECT_THROW(fs_.write_file("a", "context/semantic", "x"), Error);
}

}  // namespace
}  // namespace nurvex::conversation::vfs::testing
