// Storing, retrieving, listing and deleting file contexts.
#include <sys/stat.h>
#include <sys/types.h>

#include "common/errors.hpp"
#include "common/hash.hpp"
#include "store_fixture.hpp"
#include "tests/support/nested_json.hpp"

namespace nurvex::coding::store::testing {
namespace {

// Comparing inode numbers before and after a call tells whether the file was replaced; stat's
// result is not checked, so on failure the zeroed field gives 0.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_ino;
}

// Fixture for storing, retrieving, listing and deleting file-context records.
class FileContextTest : public StoreTest {
 protected:
  // Reads an agent's raw record list; the access counts asserted below show that reading this way
  // counts no access.
  Json records(const std::string& agent = "a1") {
    return store()._load_agent_data(agent, "file_contexts");
  }
};

TEST_F(FileContextTest, FirstStoreWritesTheFullRecord) {
  const std::string path = source("src/mod.py", "def f():\n    return 1\n");
  Json chunks = Json::array({chunk("f", "line:1 def f(): line:2     return 1", 1, 7),
                                   chunk("g", "line:3 g()", 3, 5)});
  // The agent id may hold a space; language and session id are given here, so the record takes
  // them rather than their defaults.
  Json receipt = store().store_file_chunks("agent one", path, chunks, "python", "s1");
  // The receipt has exactly these two members, in this order.
  EXPECT_EQ(receipt, (Json{{"file_path", path}, {"message", "File chunks stored. Count: 2"}}));
  EXPECT_EQ(keys_of(receipt), (std::vector<std::string>{"file_path", "message"}));

  Json stored = records("agent one");
  ASSERT_EQ(stored.size(), 1u);
  Json record = stored[0];
  // A new record's member order is fixed, from file_path through access_count.
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"file_path", "file_name", "compact_skeleton", "chunks",
                                      "language", "agent_id", "session_id", "last_accessed_at",
                                      "token_estimate", "file_modified_at", "content_hash", "id",
                                      "created_at", "access_count"}));
  EXPECT_EQ(record["file_name"], "mod.py");
  EXPECT_EQ(record["chunks"], chunks);
  EXPECT_EQ(record["language"], "python");
  EXPECT_EQ(record["agent_id"], "agent one");
  EXPECT_EQ(record["session_id"], "s1");
  // The estimate is the sum of the chunks' token counts: 7 + 5 = 12.
  EXPECT_EQ(record["token_estimate"], 12);
  // On a first store the three timestamps are equal.
  EXPECT_EQ(record["file_modified_at"], record["last_accessed_at"]);
  EXPECT_EQ(record["created_at"], record["last_accessed_at"]);
  // The hash is taken over the file's text as read from disk, which source wrote.
  EXPECT_EQ(record["content_hash"], common::sha256_hex("def f():\n    return 1\n"));
  EXPECT_EQ(record["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(record["access_count"], 1);

  // The skeleton is JSON kept as a string; its index lists chunk names in chunk order.
  Json skeleton = parse(record["compact_skeleton"].get<std::string>());
  EXPECT_EQ(keys_of(skeleton["index"]), (std::vector<std::string>{"f", "g"}));
  // It is kept in one-line form, so dumping the parsed skeleton again gives back the same text.
  EXPECT_EQ(record["compact_skeleton"],
            common::dump_json(skeleton, common::JsonStyle::OneLine));
  // The shared symbol index maps each chunk name to the paths that define it.
  EXPECT_EQ(store().global_index().at("f"), std::vector<std::string>{path});
}

TEST_F(FileContextTest, DefaultsAndEmptyChunkList) {
  // The first store puts f in the index under gone.py, so the empty store that follows has
  // something to remove.
  store().store_file_chunks("a1", "gone.py", Json::array({chunk("f", "x")}));
  Json receipt = store().store_file_chunks("a1", "gone.py", Json::array());
  EXPECT_EQ(receipt["message"], "File chunks stored. Count: 0");
  Json record = records()[0];
  // Without a language, session or file on disk the record takes "auto", "", 0 and "".
  EXPECT_EQ(record["language"], "auto");
  EXPECT_EQ(record["session_id"], "");
  EXPECT_EQ(record["token_estimate"], 0);
  EXPECT_EQ(record["content_hash"], "");
  EXPECT_TRUE(store().global_index().empty());
}

TEST_F(FileContextTest, StoringAgainUpdatesInPlace) {
  store().store_file_chunks("a1", "src/a.py", Json::array({chunk("f", "x")}));
  store().store_file_chunks("a1", "src/b.py", Json::array());
  Json first = records()[0];
  // "./src/a.py" normalises to "src/a.py", so this updates the first record rather than adding
  // one.
  Json receipt =
      store().store_file_chunks("a1", "./src/a.py", Json::array({chunk("g", "y", 1, 3)}));
  EXPECT_EQ(receipt["file_path"], "src/a.py");
  Json now = records();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0]["file_path"], "src/a.py");
  EXPECT_EQ(now[0]["file_name"], "a.py");
  // An update adds one access and keeps id, created_at and member order.
  EXPECT_EQ(now[0]["access_count"], 2);
  EXPECT_EQ(now[0]["id"], first["id"]);
  EXPECT_EQ(now[0]["created_at"], first["created_at"]);
  EXPECT_EQ(now[0]["token_estimate"], 3);
  EXPECT_EQ(now[0]["chunks"][0]["name"], "g");
  EXPECT_EQ(keys_of(now[0]), keys_of(first));

  // An absolute path is not resolved against the working directory, so it is a separate third
  // record.
  store().store_file_chunks("a1", "/abs/src/a.py", Json::array());
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(FileContextTest, UpdateKeepsForeignMembersAndAppendsMissingOnes) {
  // The first raw record has no file_path, and neither record has id, created_at or access_count.
  store()._save_agent_data(
      "a1", "file_contexts",
      parse(R"([{"extra": 1, "token_estimate": 9}, {"file_path": "x.py", "extra": 2}])"));
  // Storing "." updates the record that has no file_path, which then holds ".".
  store().store_file_chunks("a1", ".", Json::array());
  store().store_file_chunks("a1", "x.py", Json::array());
  Json now = records();
  // Members already in a record stay where they were; the missing ones are appended in the usual
  // order, but id and created_at are not added.
  EXPECT_EQ(keys_of(now[0]),
            (std::vector<std::string>{"extra", "token_estimate", "file_path", "file_name",
                                      "compact_skeleton", "chunks", "language", "agent_id",
                                      "session_id", "last_accessed_at", "file_modified_at",
                                      "content_hash", "access_count"}));
  // A record with no access count ends with 1 after one store.
  EXPECT_EQ(now[0]["access_count"], 1);
  EXPECT_EQ(now[0]["file_path"], ".");
  EXPECT_EQ(now[1]["extra"], 2);
  EXPECT_EQ(now[1]["access_count"], 1);
}

TEST_F(FileContextTest, FingerprintRules) {
  const std::string lf = source("lf.py", "a\nb\n");
  const std::string crlf = source("crlf.py", "a\r\nb\r\n");
  const std::string bad = source("bad.py", "a\xff");
  fs::create_directory(dir_ / "folder");
  // A directory is stored too; it has no text to hash.
  for (const auto& path : {lf, crlf, bad, (dir_ / "folder").string()}) {
    store().store_file_chunks("a1", path, Json::array());
  }
  Json stored = records();
  EXPECT_EQ(stored[0]["content_hash"], common::sha256_hex("a\nb\n"));
  // CRLF and LF files hash alike, so line endings are made the same before hashing.
  EXPECT_EQ(stored[1]["content_hash"], stored[0]["content_hash"]);
  // The byte that is not UTF-8 is replaced by the three bytes shown before hashing.
  EXPECT_EQ(stored[2]["content_hash"], common::sha256_hex("a\xef\xbf\xbd"));
  EXPECT_EQ(stored[3]["content_hash"], "");
}

TEST_F(FileContextTest, ChunkWithoutTokenCountCountsZero) {
  Json without = chunk("f", "x");
  without.erase("token_count");
  store().store_file_chunks("a1", "a.py", Json::array({without, chunk("g", "y", 1, 4)}));
  // The chunk without a count adds 0, leaving only g's 4.
  EXPECT_EQ(records()[0]["token_estimate"], 4);
}

TEST_F(FileContextTest, BadChunksFailWithoutWritingARecord) {
  // A chunk that is not an object is refused, as is an object given in place of the list.
  EXPECT_THROW(store().store_file_chunks("a1", "a.py", Json::array({1})), InvalidInputError);
  EXPECT_THROW(store().store_file_chunks("a1", "a.py", Json::object()), InvalidInputError);
  Json text_count = chunk("f", "x");
  text_count["token_count"] = "many";
  // Caller input, not a damaged file: refused before the symbol index is touched.
  try {
    // The first chunk is valid; the message names the failing chunk by its zero-based position.
    store().store_file_chunks("a1", "a.py", Json::array({chunk("g", "y"), text_count}));
    ADD_FAILURE() << "a text token_count was stored";
  } catch (const InvalidInputError& error) {
    EXPECT_STREQ(error.what(), "chunk 1: member \"token_count\" is not a number");
  }
  // Nothing is written: no record, no index entry, not even an index file.
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(store().global_index().empty());
  EXPECT_FALSE(fs::exists(root_ / "index" / "global_index.json"));
}

// Members the analyses, search views and symbol queries read in one form: a chunk holding
// another is refused before anything is written, and the files of the agent stay readable.
TEST_F(FileContextTest, ChunksReadersCannotUseAreRefusedBeforeAnythingIsWritten) {
  // Builds a valid chunk g with one member set to the given value.
  const auto member = [](const char* name, Json value) {
    Json c = chunk("g", "y");
    c[name] = std::move(value);
    return c;
  };
  // One chunk whose extra member is nested very deeply, enough that a recursive copy would go
  // through every level.
  const Json deep_chunks = tests::support::one_chunk_with(chunk("g", "y"), "extra",
                                                          tests::support::nested_lists(100000));

  // Each case pairs a chunk list with the exact message its refusal must carry.
  const struct {
    Json chunks;
    const char* expected;
  } cases[] = {
      {Json::array({chunk("f", "x"), member("calls", "good.good")}),
       "chunk 1: member \"calls\" is not a list"},
      {Json::array({member("calls", Json::array({5}))}),
       "chunk 0: member \"calls\" item 0 is not a dictionary"},
      {Json::array({member("parameters", Json::array({"a"}))}),
       "chunk 0: member \"parameters\" item 0 is not a dictionary"},
      {Json::array({member("content", nullptr)}), "chunk 0: member \"content\" is not text"},
      {Json::array({member("keywords", Json::array({1}))}),
       "chunk 0: member \"keywords\" holds an item that is not text"},
  };
  // Each case must throw InvalidInputError with that exact text; storing it at all is a failure.
  for (const auto& c : cases) {
    try {
      store().store_file_chunks("a1", "a.py", c.chunks);
      ADD_FAILURE() << c.expected << ": stored";
    } catch (const InvalidInputError& error) {
      EXPECT_STREQ(error.what(), c.expected);
    }
  }
  // Checked before the chunks are copied: a copy recurses through every level.
  EXPECT_THROW(store().store_file_chunks("a1", "a.py", deep_chunks), InvalidInputError);
  // The registry calls check chunks the same way, for a list and for a single chunk.
  EXPECT_THROW(store().cache_chunks(deep_chunks), InvalidInputError);
  EXPECT_THROW(store().cache_chunk(member("calls", "good.good")), InvalidInputError);

  // The refusals left records, index and registry all empty.
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(store().global_index().empty());
  EXPECT_EQ(store()._load_chunks().size(), 0u);
}

TEST_F(FileContextTest, SkeletonErrorFormLeavesTheIndexAlone) {
  store().store_file_chunks("a1", "a.py", Json::array({chunk("f", "x")}));
  Json broken = chunk("g", "y");
  broken["end_line"] = "late";  // the tree's last line cannot be read from it
  // The store still succeeds; the skeleton holds an error member and a null index.
  store().store_file_chunks("a1", "a.py", Json::array({broken}));
  Json skeleton = parse(records()[0]["compact_skeleton"].get<std::string>());
  EXPECT_TRUE(skeleton.contains("error"));
  EXPECT_TRUE(skeleton["index"].is_null());
  // With no index in the skeleton the global index is not updated at all: f from the earlier store
  // stays and g is not added.
  EXPECT_EQ(store().global_index().at("f"), std::vector<std::string>{"a.py"});
  EXPECT_EQ(store().global_index().count("g"), 0u);
}

// A file stored again keeps its nodes' ids; a large file, whose skeleton form is not kept while
// it is stored, reads them from its stored text as a small one does.
TEST_F(FileContextTest, AFileStoredAgainKeepsItsSkeletonText) {
  // Runs once for a small file and once for a large one, whose skeleton is read back from the
  // stored text.
  for (const int count : {3, 10000}) {
    SCOPED_TRACE(count);
    const std::string path = "mod" + std::to_string(count) + ".py";
    Json chunks = Json::array();
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i);
      chunks.push_back(chunk(name, "def " + name + "(): 0", i + 1));
    }
    store().store_file_chunks("a1", path, chunks);
    // Finds the record for this path and returns its skeleton text, or an empty string if there is
    // none.
    const auto skeleton_text = [&] {
      for (const Json& record : records()) {
        if (record["file_path"] == path) return record["compact_skeleton"].get<std::string>();
      }
      return std::string();
    };
    const std::string first = skeleton_text();
    // Storing the same chunks again yields the same text, node ids included.
    store().store_file_chunks("a1", path, chunks);
    EXPECT_EQ(skeleton_text(), first);
    // Changing only chunk 1 shows that node ids follow each chunk's content.
    chunks[1]["summary"] = "changed";
    store().store_file_chunks("a1", path, std::move(chunks));
    const Json changed = parse(skeleton_text());
    const Json before = parse(first);
    // The unchanged first child keeps its node; the changed second one gets a new id.
    EXPECT_EQ(changed["tree"]["children"][0], before["tree"]["children"][0]);
    EXPECT_NE(changed["tree"]["children"][1]["id"], before["tree"]["children"][1]["id"]);
  }
}

TEST_F(FileContextTest, RetrievalReportsFreshness) {
  const std::string fresh = source("fresh.py", "x = 1\n");
  const std::string edited = source("edited.py", "x = 1\n");
  const std::string deleted = source("deleted.py", "x = 1\n");
  // Removed after storing and replaced by a directory of the same name.
  const std::string folder = source("folder/f.py", "x");
  const std::string unreadable = source("unreadable.py", "x");
  for (const auto& path : {fresh, edited, deleted, folder, unreadable}) {
    store().store_file_chunks("a1", path, Json::array({chunk("f", "x")}));
  }
  write_text(edited, "x = 2\n");
  fs::remove(deleted);
  fs::remove(folder);
  fs::create_directory(folder);
  // With every permission bit cleared, reading fails unless the process can read anyway.
  fs::permissions(unreadable, fs::perms::none);
  const bool can_still_read = std::ifstream(unreadable).good();  // running as root

  const struct {
    std::string path;
    std::string freshness;
  } cases[] = {{fresh, "fresh"},
               {edited, "stale"},
               {deleted, "missing"},
               {folder, "unknown"},
               {unreadable, can_still_read ? "fresh" : "unknown"}};
  for (const auto& c : cases) {
    Json hit = store().retrieve_file_context("a1", c.path);
    // A hit has exactly these members, in this order.
    EXPECT_EQ(keys_of(hit), (std::vector<std::string>{"status", "freshness", "file_path",
                                                      "code_flow", "storage_mode", "message"}));
    EXPECT_EQ(hit["status"], "cache_hit");
    EXPECT_EQ(hit["freshness"], c.freshness) << c.path;
    EXPECT_EQ(hit["message"], "Code Mem retrieved. Status: " + c.freshness);
    EXPECT_TRUE(hit["storage_mode"].is_null());
    // code_flow is the parsed skeleton, whose tree root has type "start".
    EXPECT_EQ(hit["code_flow"]["tree"]["type"], "start");
  }
  // Each record was stored once and retrieved once, so each has a count of 2.
  for (auto& record : records()) EXPECT_EQ(record["access_count"], 2);
}

TEST_F(FileContextTest, FifoIsNeverReadNorFresh) {
  const std::string fifo = (dir_ / "pipe.py").string();
  // Opening a FIFO for reading blocks until a writer appears, so any attempt to read it would hang
  // the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  store().store_file_chunks("a1", fifo, Json::array());
  EXPECT_EQ(records()[0]["content_hash"], "");
  EXPECT_EQ(store().retrieve_file_context("a1", fifo)["freshness"], "unknown");
  // Stats count the FIFO as unknown, and invalidate_stale removes nothing.
  EXPECT_EQ(store().get_detailed_cache_stats("a1")["freshness"]["unknown"], 1);
  EXPECT_EQ(store().invalidate_stale("a1")["invalidated"], 0);
}

TEST_F(FileContextTest, RecordWithoutHashIsStaleOnceReadable) {
  const std::string path = source("a.py", "x");
  store()._save_agent_data("a1", "file_contexts",
                           Json::array({Json{{"file_path", path}}, Json{{"file_path", path + "2"}}}));
  // A record without a hash reads as stale once its file can be read.
  EXPECT_EQ(store().retrieve_file_context("a1", path)["freshness"], "stale");
  // With no stored skeleton, code_flow is an empty object.
  EXPECT_EQ(store().retrieve_file_context("a1", path)["code_flow"], Json::object());
}

TEST_F(FileContextTest, RetrievalCountsEveryAccessAndNormalisesThePath) {
  store().store_file_chunks("a1", "src/a.py", Json::array());
  // The path is normalised lexically: src/x need not exist for "x/.." to cancel out.
  for (int i = 0; i < 10; ++i) store().retrieve_file_context("a1", "src/x/../a.py");
  // One store plus ten retrievals gives 11.
  EXPECT_EQ(records()[0]["access_count"], 11);
  // A doubled slash is collapsed too.
  EXPECT_EQ(store().retrieve_file_context("a1", "./src//a.py")["file_path"], "src/a.py");
}

TEST_F(FileContextTest, CacheMissForAnUnseenAgent) {
  // A miss reports the normalised path and has only these three members.
  Json miss = store().retrieve_file_context("new", "./a.py");
  EXPECT_EQ(miss, (Json{{"status", "cache_miss"},
                        {"file_path", "a.py"},
                        {"message", "File not found in coding context cache."}}));
  // Even a miss creates the unseen agent's settings file.
  EXPECT_TRUE(fs::exists(agent_file("new", "settings.json")));
}

TEST_F(FileContextTest, DamagedSkeletonFailsAfterCountingTheAccess) {
  // "{" is not valid JSON, so the skeleton cannot be parsed.
  store()._save_agent_data("a1", "file_contexts",
                           parse(R"([{"file_path": "a.py", "compact_skeleton": "{"}])"));
  EXPECT_THROW(store().retrieve_file_context("a1", "a.py"), CorruptFileError);
  // The access was saved before parsing failed: the missing count became 1.
  EXPECT_EQ(records()[0]["access_count"], 1);
}

TEST_F(FileContextTest, ListingUsesPythonSlices) {
  store()._save_agent_data(
      "a1", "file_contexts",
      parse(R"([{"file_path": "a", "language": "python"}, {"file_path": "b"}, {"language": "go"}])"));
  // Each case is a limit, an offset and the paths expected from items[offset:offset+limit] under
  // Python slice rules.
  const struct {
    long long limit, offset;
    std::vector<std::string> paths;
  } cases[] = {
      {50, 0, {"a", "b", "null"}}, {50, 2, {"null"}},      {50, 5, {}},
      {0, 0, {}},                  {50, -1, {"null"}},     {-1, 0, {"a", "b"}},
      {2, -3, {"a", "b"}},         {1, -10, {}},           {-2, 2, {}},
  };
  for (const auto& c : cases) {
    Json listing = store().list_code_mems("a1", c.limit, c.offset);
    // total is always the full record count, whatever the slice.
    EXPECT_EQ(listing["total"], 3);
    std::vector<std::string> paths;
    for (auto& item : listing["items"]) {
      // A record without file_path is listed with a null path.
      paths.push_back(item["file_path"].is_null() ? "null" : item["file_path"].get<std::string>());
    }
    EXPECT_EQ(paths, c.paths) << c.limit << " " << c.offset;
  }
  Json first = store().list_code_mems("a1")["items"][0];
  // A listing item holds only file_path and language, with language null when the record has none.
  EXPECT_EQ(first, (Json{{"file_path", "a"}, {"language", "python"}}));
  EXPECT_TRUE(store().list_code_mems("a1")["items"][1]["language"].is_null());
}

TEST_F(FileContextTest, DeletionRemovesEveryMatchAndTheIndexEntries) {
  store().store_file_chunks("a1", "src/a.py", Json::array({chunk("f", "x")}));
  // a2 stores the same path and symbol, so the index shares one entry between two agents.
  store().store_file_chunks("a2", "src/a.py", Json::array({chunk("f", "x")}));
  const fs::path file = agent_file("a1", "file_contexts.json");
  const ino_t before = inode_of(file);
  EXPECT_FALSE(store().delete_code_mem("a1", "other.py"));
  // Deleting a path with no match leaves the file in place.
  EXPECT_EQ(inode_of(file), before);  // not rewritten

  // The given path is normalised before matching, and its index entries go.
  EXPECT_TRUE(store().delete_code_mem("a1", "./src/a.py"));
  EXPECT_TRUE(records().empty());
  // The index is keyed by path alone, so a2's entry for src/a.py is gone too, though a2's record
  // stays.
  EXPECT_TRUE(store().global_index().empty());
  EXPECT_EQ(records("a2").size(), 1u);
  EXPECT_FALSE(store().delete_code_mem("a1", "src/a.py"));

  store()._save_agent_data("a1", "file_contexts",
                           parse(R"([{"file_path": "a.py"}, {"file_path": "b.py"}, {"file_path": "./a.py"}])"));
  EXPECT_TRUE(store().delete_code_mem("a1", "a.py"));
  EXPECT_EQ(records(), parse(R"([{"file_path": "b.py"}])"));
}

TEST_F(FileContextTest, FilesAreWrittenAsAscii) {
  // Both the path and the chunk name hold bytes above 0x7f.
  store().store_file_chunks("a1", "caf\xc3\xa9.py", Json::array({chunk("\xe6\x97\xa5", "x")}));
  const std::string text = read_text(agent_file("a1", "file_contexts.json"));
  EXPECT_NE(text.find("\"file_path\": \"caf\\u00e9.py\""), std::string::npos);
  // Inside the skeleton string the escape is escaped once more, so its backslash appears doubled.
  EXPECT_NE(text.find("\\\\u65e5"), std::string::npos);  // inside the one-line skeleton text
  // Every byte of both files is below 0x80.
  for (const unsigned char c : text) EXPECT_LT(c, 0x80);
  for (const unsigned char c : read_text(root_ / "index" / "global_index.json")) EXPECT_LT(c, 0x80);
}

}  // namespace
}  // namespace nurvex::coding::store::testing
