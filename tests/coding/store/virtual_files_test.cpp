// Files written through the coding folder view, their removal by id, and the cache overview.
#include <chrono>

#include "common/errors.hpp"
#include "common/hash.hpp"
#include "common/write_batch.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

using namespace std::chrono_literals;

// The record keeps the content byte for byte, CRLF included, but its hash covers the text with
// CRLF turned into LF. That is why the LF copy written to disk below reads as fresh.
TEST_F(StoreTest, StoredContentBecomesACachedFileWithoutTouchingThePath) {
  // A real file at the path holds other text: it is neither read nor changed.
  const std::string path = source("src/app.py", "on disk\n");
  const Json receipt = store().store_file_context("a1", path, "print(1)\r\nx = '\xc3\xa9'\n", "python",
                                                  "s1", Json::array({"k"}), "summary");
  const Json records = store()._load_agent_data("a1", "file_contexts");
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(receipt, (Json{{"context_id", record["id"]}}));
  // Keys are compared in stored order, so adding or reordering record fields breaks this check.
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"file_path", "file_name", "compact_skeleton", "chunks",
                                      "language", "agent_id", "session_id", "last_accessed_at",
                                      "token_estimate", "file_modified_at", "content_hash", "id",
                                      "created_at", "access_count", "content", "line_count",
                                      "size_bytes", "keywords", "content_summary"}));
  EXPECT_EQ(record["file_path"], path);
  EXPECT_EQ(record["file_name"], "app.py");
  EXPECT_EQ(record["chunks"], Json::array());
  EXPECT_EQ(record["session_id"], "s1");
  EXPECT_EQ(record["token_estimate"], 4);  // 18 code points / 4
  EXPECT_EQ(record["content_hash"], common::sha256_hex("print(1)\nx = '\xc3\xa9'\n"));
  EXPECT_EQ(record["content"], "print(1)\r\nx = '\xc3\xa9'\n");
  // Two line ends give two lines. size_bytes counts bytes of the raw text: 10 for the first line
  // with its CR and 9 for the second, whose non-ASCII character takes two bytes.
  EXPECT_EQ(record["line_count"], 2);
  EXPECT_EQ(record["size_bytes"], 19);
  EXPECT_EQ(record["keywords"], Json::array({"k"}));
  EXPECT_EQ(record["content_summary"], "summary");
  EXPECT_EQ(read_text(path), "on disk\n");
  // Identical text on disk reads as fresh.
  write_text(path, "print(1)\nx = '\xc3\xa9'\n");
  EXPECT_EQ(store().retrieve_file_context("a1", path)["freshness"], "fresh");

  // A path where no file exists stays without one.
  store().store_file_context("a1", "virtual/python/new.py", "x");
  // Storing under a relative path creates nothing relative to the working directory.
  EXPECT_FALSE(fs::exists("virtual"));
  // keywords must be an array; a bare string is refused with InvalidInputError.
  EXPECT_THROW(store().store_file_context("a1", "v.py", "x", "python", "", Json("k")),
               InvalidInputError);
}

TEST_F(StoreTest, StoringAtACachedPathReplacesItsContentAndSymbols) {
  store().store_file_chunks("a1", "src/app.py", Json::array({chunk("handler", "line:1 def handler(): pass")}));
  store().store_file_chunks("a1", "src/other.py", Json::array({chunk("other", "line:1 x")}));
  ASSERT_TRUE(store().global_index().contains("handler"));
  const std::string id = store()._load_agent_data("a1", "file_contexts")[0]["id"];

  // The path is normalized, so ./src//app.py hits the indexed src/app.py record. The id stays, the
  // access count goes to 2, chunks are cleared and the language falls back to auto.
  const Json receipt = store().store_file_context("a1", "./src//app.py", "new text");
  EXPECT_EQ(receipt["context_id"], id);
  const Json records = store()._load_agent_data("a1", "file_contexts");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["content"], "new text");
  EXPECT_EQ(records[0]["chunks"], Json::array());
  EXPECT_EQ(records[0]["access_count"], 2);
  EXPECT_EQ(records[0]["language"], "auto");
  // The replaced chunks' symbols leave the global index while other files' symbols stay. A new
  // store on the same root sees the same, so the removal is persisted.
  EXPECT_FALSE(store().global_index().contains("handler"));
  EXPECT_TRUE(store().global_index().contains("other"));
  EXPECT_FALSE(CodingContextStore(root_.string()).global_index().contains("handler"));

  // Indexing the file again replaces the written content with its chunks.
  store().store_file_chunks("a1", "src/app.py", Json::array({chunk("handler", "line:1 def handler(): pass")}));
  // store_file_chunks turns the record back into an indexed one: the same id, with content and
  // size_bytes dropped.
  const Json reindexed = store()._load_agent_data("a1", "file_contexts")[0];
  EXPECT_EQ(reindexed["id"], id);
  EXPECT_FALSE(reindexed.contains("content"));
  EXPECT_FALSE(reindexed.contains("size_bytes"));
  EXPECT_EQ(reindexed["chunks"].size(), 1u);
}

TEST_F(StoreTest, DeletingByIdRemovesOnlyThatRecord) {
  const std::string first = store().store_file_context("a1", "a.py", "a")["context_id"];
  store().store_file_chunks("a1", "b.py", Json::array({chunk("bee", "line:1 bee")}));
  const std::string second = store()._load_agent_data("a1", "file_contexts")[1]["id"];
  const fs::path file = agent_file("a1", "file_contexts.json");
  const std::string before = read_text(file);

  // Only an exact id of the same agent matches. An 8-character prefix, or the id under another
  // agent, deletes nothing and leaves the agent file's bytes untouched.
  EXPECT_EQ(store().delete_context("a1", "nosuch"), (Json{{"deleted_count", 0}}));
  EXPECT_EQ(store().delete_context("a1", first.substr(0, 8)), (Json{{"deleted_count", 0}}));
  EXPECT_EQ(store().delete_context("a2", first), (Json{{"deleted_count", 0}}));
  EXPECT_EQ(read_text(file), before);

  EXPECT_EQ(store().delete_context("a1", second), (Json{{"deleted_count", 1}}));
  // Deleting an indexed record also takes its chunk symbols out of the global index.
  EXPECT_FALSE(store().global_index().contains("bee"));
  const Json records = store()._load_agent_data("a1", "file_contexts");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], first);
}

TEST_F(StoreTest, OverviewCountsWhatTheAgentCaches) {
  // An agent with no data still reports every key, in this fixed order, with zeros, an empty
  // languages object and a null last_accessed_at.
  EXPECT_EQ(common::dump_json(store().get_stats("new"), common::JsonStyle::OneLine),
            "{\"agent_id\": \"new\", \"total_files\": 0, \"files_written_by_path\": 0, "
            "\"total_chunks\": 0, \"total_tokens\": 0, \"total_size_bytes\": 0, \"languages\": {}, "
            "\"total_accesses\": 0, \"sessions_tracked\": 0, \"last_accessed_at\": null}");
  store().store_file_chunks("a1", "m.py", Json::array({chunk("f", "x", 1, 10), chunk("g", "y", 2, 5)}),
                            "python");
  store().store_file_context("a1", "notes.md", std::string(40, 'n'), "markdown");
  // Storing notes.md twice replaces its record instead of adding one, so total_files is 2 and
  // files_written_by_path 1. Only the written content carries size_bytes, hence 40.
  store().store_file_context("a1", "notes.md", std::string(40, 'n'), "markdown");
  store().record_session_activity("a1", "s1", "store", "m.py", 3);
  const Json stats = store().get_stats("a1");
  EXPECT_EQ(stats["total_files"], 2);
  EXPECT_EQ(stats["files_written_by_path"], 1);
  EXPECT_EQ(stats["total_chunks"], 2);
  EXPECT_EQ(stats["total_tokens"], 25);
  EXPECT_EQ(stats["total_size_bytes"], 40);
  EXPECT_EQ(stats["languages"], (Json{{"python", 1}, {"markdown", 1}}));
  EXPECT_EQ(stats["total_accesses"], 3);
  EXPECT_EQ(stats["sessions_tracked"], 1);
  const Json records = store()._load_agent_data("a1", "file_contexts");
  // The latest access belongs to notes.md, the second record.
  EXPECT_EQ(stats["last_accessed_at"], records[1]["last_accessed_at"]);
}

TEST_F(StoreTest, WrittenFilesAreNeitherStaleNorMissing) {
  // Written content has no copy on disk, or one that differs: it is the file itself.
  const std::string nowhere = (dir_ / "virtual" / "new.py").string();
  const std::string differs = source("src/app.py", "on disk\n");
  const std::string indexed = source("src/gone.py", "x");
  store().store_file_context("a1", nowhere, "written");
  store().store_file_context("a1", differs, "written too");
  store().store_file_chunks("a1", indexed, Json::array({chunk("g", "x", 1, 1, "hg")}));
  fs::remove(indexed);

  const Json stats = store().get_detailed_cache_stats("a1");
  // The path with no file and the one whose disk text differs both count as fresh, since written
  // content is its own source. Only the indexed file removed from disk is missing.
  EXPECT_EQ(stats["freshness"], parse(R"({"fresh": 2, "stale": 0, "missing": 1, "unknown": 0})"));
  EXPECT_EQ(store().retrieve_file_context("a1", nowhere)["freshness"], "fresh");

  // A stale record of another store at the same path takes only itself away.
  Json stored = store()._load_agent_data("a1", "file_contexts");
  // Adds a record holding only the written file's path and an empty hash, shaped like another
  // store's record.
  stored.push_back(Json{{"file_path", differs}, {"content_hash", ""}});
  store()._save_agent_data("a1", "file_contexts", stored);
  // invalidate_stale drops the missing indexed file and the added record, and reports their paths
  // and the indexed chunk's hash id. The written record at the same path survives.
  const Json result = store().invalidate_stale("a1");
  EXPECT_EQ(result["files"], Json::array({indexed, differs}));
  EXPECT_EQ(result["hash_ids"], Json::array({"hg"}));
  const Json records = store()._load_agent_data("a1", "file_contexts");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["content"], "written");
  EXPECT_EQ(records[1]["content"], "written too");
}

TEST_F(StoreTest, WrittenFilesAndDeletionsShareTheRootWithOtherStores) {
  // Two stores share one root. Each change is applied to the agent file as it is on disk, not to a
  // copy held since an earlier read.
  CodingContextStore other(root_.string());
  store().store_file_chunks("a1", "a.py", Json::array({chunk("alpha", "x")}));
  const std::string written = other.store_file_context("a1", "b.md", "bee")["context_id"];
  // This store held the agent file before the other one changed it: nothing is lost.
  store().store_file_context("a1", "c.md", "sea");
  const std::string indexed = other._load_agent_data("a1", "file_contexts")[0]["id"];
  // A delete through the other store also removes alpha from this store's global index, so that
  // index follows the shared root rather than being held per store.
  EXPECT_EQ(other.delete_context("a1", indexed), (Json{{"deleted_count", 1}}));
  EXPECT_EQ(store().get_stats("a1")["total_files"], 2);
  EXPECT_FALSE(store().global_index().contains("alpha"));

  // A new store sees the final file: b.md from the other store first, then c.md.
  CodingContextStore fresh(root_.string());
  const Json records = fresh._load_agent_data("a1", "file_contexts");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], written);
  EXPECT_EQ(records[1]["content"], "sea");
}

TEST_F(StoreTest, WrittenFilesInABatchAreHeldAndMadeAgainOnWhatOthersWrote) {
  CodingContextStore server(root_.string());
  const fs::path file = agent_file("a1", "file_contexts.json");
  {
    // While the batch is open, writes stay in memory and the agent file keeps its empty list until
    // commit().
    common::WriteBatch batch({&store()}, 1h);
    const std::string first = store().store_file_context("a1", "a.md", "one")["context_id"];
    store().store_file_context("a1", "b.md", "two");
    EXPECT_EQ(read_text(file), "[]");
    // Reads through the batching store see its changes.
    EXPECT_EQ(store().get_stats("a1")["total_files"], 2);
    EXPECT_EQ(store().delete_context("a1", first), (Json{{"deleted_count", 1}}));
    // The server store writes c.md to disk during the batch. Commit applies the batch's add of
    // b.md and its add-then-delete of a.md onto that file, so three comes first, then two, and
    // a.md is absent.
    server.store_file_context("a1", "c.md", "three");
    batch.commit();
  }
  const Json records = CodingContextStore(root_.string())._load_agent_data("a1", "file_contexts");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["content"], "three");
  EXPECT_EQ(records[1]["content"], "two");
}

TEST_F(StoreTest, RefusedWritesLeaveTheFilesAsTheyWere) {
  store()._ensure_agent("a1");
  // A file_contexts file holding an object instead of a list is refused with CorruptFileError by
  // writes and deletes alike, and its bytes stay as they were.
  write_text(agent_file("a1", "file_contexts.json"), "{\"not\": \"a list\"}");
  EXPECT_THROW(store().store_file_context("a1", "a.md", "x"), CorruptFileError);
  EXPECT_THROW(store().delete_context("a1", "any"), CorruptFileError);
  EXPECT_EQ(read_text(agent_file("a1", "file_contexts.json")), "{\"not\": \"a list\"}");

  // Keywords nested deeper than the agent file can hold.
  Json keywords = "k";
  // Wrapping k in MAX_JSON_DEPTH arrays makes the keywords deeper than the agent file may hold, so
  // the store refuses them before writing.
  for (std::size_t level = 0; level < common::MAX_JSON_DEPTH; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(keywords));
    keywords = std::move(outer);
  }
  EXPECT_THROW(store().store_file_context("a2", "a.md", "x", "auto", "", keywords),
               InvalidInputError);
  // A 300-character agent id is refused as input, and neither refusal creates agent a2's file.
  EXPECT_THROW(store().store_file_context(std::string(300, 'x'), "a.md", "x"), InvalidInputError);
  EXPECT_FALSE(fs::exists(agent_file("a2", "file_contexts.json")));
}

}  // namespace
}  // namespace nurvex::coding::store::testing
