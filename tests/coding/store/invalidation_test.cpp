// Invalidating one file, every stale file, and cleaning up by age.
#include <sys/stat.h>

#include "common/errors.hpp"
#include "common/time.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// Returns the file's inode number, or 0 if stat fails and the zeroed struct is left as is. The
// tests compare it before and after a call to tell whether the file was replaced.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_ino;
}

// Builds a file_contexts record with one chunk per id. A null id gives an empty chunk with no
// hash_id, so {"h1", nullptr} becomes [{"hash_id": "h1", "name": "n"}, {}].
Json with_ids(const std::string& path, const Json& ids) {
  Json chunks = Json::array();
  for (auto& id : ids) {
    chunks.push_back(id.is_null() ? Json::object() : Json{{"hash_id", id}, {"name", "n"}});
  }
  return Json{{"file_path", path}, {"chunks", chunks}};
}

// Local ISO timestamp the given number of days before now. For example, days_ago(10) falls outside
// a 7-day threshold and days_ago(3) inside it.
std::string days_ago(int days) {
  return common::format_local_iso(common::add_days(common::now(), -days));
}

// Every helper works on agent a1. The two paths let tests check inodes to see whether the store
// rewrote its contexts file or the global index.
class InvalidationTest : public StoreTest {
 protected:
  Json records() { return store()._load_agent_data("a1", "file_contexts"); }
  fs::path contexts_file() { return agent_file("a1", "file_contexts.json"); }
  fs::path index_file() { return root_ / "index" / "global_index.json"; }
};

// The one-line dump also checks key order and that no file_path key appears when nothing was
// removed. The unchanged inode shows a miss leaves the contexts file unwritten.
TEST_F(InvalidationTest, OneFileNotStored) {
  store().store_file_chunks("a1", "a.py", Json::array());
  const ino_t before = inode_of(contexts_file());
  Json result = store().invalidate_with_vectors("a1", "b.py");
  EXPECT_EQ(common::dump_json(result, common::JsonStyle::OneLine),
            "{\"removed\": false, \"hash_ids\": []}");
  EXPECT_EQ(inode_of(contexts_file()), before);
}

// The record is stored again before each alias, and each alias resolves to src/a.py, as the
// returned file_path shows. Agent a2's record of the same path survives, and a repeated
// invalidation finds nothing.
TEST_F(InvalidationTest, OneFileDropsItsRecordAndIndexEntries) {
  store().store_file_chunks("a1", "src/a.py", Json::array({chunk("f", "x", 1, 1, "h1")}));
  store().store_file_chunks("a2", "src/a.py", Json::array({chunk("f", "x", 1, 1, "h1")}));
  for (const char* alias : {"./src/a.py", "src/x/../a.py"}) {
    store().store_file_chunks("a1", "src/a.py", Json::array({chunk("f", "x", 1, 1, "h1")}));
    Json result = store().invalidate_with_vectors("a1", alias);
    EXPECT_EQ(result, (Json{{"removed", true}, {"hash_ids", Json::array({"h1"})},
                            {"file_path", "src/a.py"}}));
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(store().global_index().empty());
  }
  EXPECT_EQ(store()._load_agent_data("a2", "file_contexts").size(), 1u);
  EXPECT_EQ(store().invalidate_with_vectors("a1", "src/a.py")["removed"], false);
}

// The empty string, null and 0 ids are dropped, but the repeated h1 stays in the result twice.
// Only the first a.py record is removed, so b.py and the h5 record remain. In the second set-up,
// h2 is still used by b.py and is left out.
TEST_F(InvalidationTest, HashIdsSkipEmptyOnesAndOnesStillInUse) {
  store()._save_agent_data("a1", "file_contexts",
                           Json::array({with_ids("a.py", {"h1", "", "h2", "h1", nullptr, 0}),
                                        with_ids("b.py", {"h3", "h4"}),
                                        with_ids("a.py", {"h5"})}));
  EXPECT_EQ(store().invalidate_with_vectors("a1", "a.py")["hash_ids"], parse(R"(["h1", "h2", "h1"])"));
  // Only the first record of the path goes.
  EXPECT_EQ(records().size(), 2u);

  store()._save_agent_data("a1", "file_contexts",
                           Json::array({with_ids("a.py", {"h1", "h2"}), with_ids("b.py", {"h2"})}));
  EXPECT_EQ(store().invalidate_with_vectors("a1", "a.py")["hash_ids"], parse(R"(["h1"])"));
}

// The odd record has an empty path and a non-array chunks value, and it survives both calls. The
// gone.py path does not exist on disk, so invalidate_stale counts it stale and returns its h2.
TEST_F(InvalidationTest, OddRemainingRecordDoesNotTurnADoneInvalidationIntoAnError) {
  const Json odd = Json{{"file_path", ""}, {"chunks", 5}};
  const std::string gone = (dir_ / "gone.py").string();
  store()._save_agent_data("a1", "file_contexts",
                           Json::array({with_ids("a.py", {"h1"}), odd, with_ids(gone, {"h2"})}));
  EXPECT_EQ(store().invalidate_with_vectors("a1", "a.py"),
            (Json{{"removed", true}, {"hash_ids", Json::array({"h1"})}, {"file_path", "a.py"}}));
  Json result = store().invalidate_stale("a1");
  EXPECT_EQ(result["hash_ids"], Json::array({"h2"}));
  EXPECT_EQ(records(), Json::array({odd}));
}

// With no source changed, both counts stay empty and neither the contexts file nor the index is
// replaced.
TEST_F(InvalidationTest, StaleWhenNothingChangedWritesNothing) {
  store().store_file_chunks("a1", source("a.py", "x"), Json::array({chunk("f", "x")}));
  const ino_t contexts = inode_of(contexts_file());
  const ino_t index = inode_of(index_file());
  EXPECT_EQ(common::dump_json(store().invalidate_stale("a1"), common::JsonStyle::OneLine),
            "{\"invalidated\": 0, \"hash_ids\": [], \"files\": []}");
  EXPECT_EQ(inode_of(contexts_file()), contexts);
  EXPECT_EQ(inode_of(index_file()), index);
}

// Stale here means edited (content differs), deleted, or an empty content_hash, which gives 3. A
// path now holding a directory and a record with an empty file_path are both kept.
TEST_F(InvalidationTest, StaleRules) {
  const std::string edited = source("edited.py", "x");
  const std::string same = source("same.py", "x");
  const std::string deleted = source("deleted.py", "x");
  const std::string folder = source("folder/f.py", "x");
  const std::string unhashed = source("unhashed.py", "x");
  store().store_file_chunks("a1", edited, Json::array({chunk("e", "x", 1, 1, "he1"), chunk("e2", "y", 1, 1, "shared")}));
  store().store_file_chunks("a1", same, Json::array({chunk("s", "x", 1, 1, "shared")}));
  store().store_file_chunks("a1", deleted, Json::array({chunk("d", "x", 1, 1, "hd")}));
  store().store_file_chunks("a1", folder, Json::array({chunk("f", "x", 1, 1, "hf")}));
  Json stored = records();
  // These two records are added straight to the saved data, bypassing store_file_chunks.
  stored.push_back(Json{{"file_path", ""}, {"chunks", Json::array()}});
  stored.push_back(Json{{"file_path", unhashed}, {"content_hash", ""}});
  store()._save_agent_data("a1", "file_contexts", stored);
  write_text(edited, "changed");
  fs::remove(deleted);
  fs::remove(folder);
  fs::create_directory(folder);

  Json result = store().invalidate_stale("a1");
  EXPECT_EQ(result["invalidated"], 3);
  EXPECT_EQ(result["files"], Json::array({edited, deleted, unhashed}));
  // "shared" is still used by same.py, whose vector must stay.
  EXPECT_EQ(result["hash_ids"], parse(R"(["he1", "hd"])"));
  std::vector<std::string> left;
  for (auto& record : records()) left.push_back(record["file_path"]);
  EXPECT_EQ(left, (std::vector<std::string>{same, folder, ""}));
  const GlobalIndex index = store().global_index();
  EXPECT_EQ(index.count("e"), 0u);
  EXPECT_EQ(index.count("d"), 0u);
  EXPECT_EQ(index.at("s"), std::vector<std::string>{same});
  // A fresh store on the same root reads the index from disk, showing the removal was saved.
  EXPECT_EQ(CodingContextStore(root_.string()).global_index().count("e"), 0u);
}

// The "new" record (3 days) stays. The "old" record (10 days) and "never" (no last_accessed_at)
// go, giving removed_count 2. Cleanup leaves the global index entry for "old" in place.
TEST_F(InvalidationTest, CleanupByAge) {
  store()._save_agent_data("a1", "file_contexts",
                           Json::array({Json{{"file_path", "new"}, {"last_accessed_at", days_ago(3)}},
                                        Json{{"file_path", "old"}, {"last_accessed_at", days_ago(10)}},
                                        Json{{"file_path", "never"}}}));
  store()._update_global_index("old", {"f"});
  Json result = store().cleanup_stale_contexts("a1", 7);
  EXPECT_EQ(common::dump_json(result, common::JsonStyle::OneLine),
            "{\"status\": \"ok\", \"removed_count\": 2, \"remaining_count\": 1, \"threshold_days\": 7}");
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(store().global_index().at("f"), std::vector<std::string>{"old"});

  // The second run removes nothing and must not replace the file.
  const ino_t before = inode_of(contexts_file());
  EXPECT_EQ(store().cleanup_stale_contexts("a1", 7)["removed_count"], 0);
  EXPECT_EQ(inode_of(contexts_file()), before);
}

// An argument of 0 or none falls back to the config's stale_days_threshold, then to 30. A positive
// argument wins over the config, so {"[]", 4} gives 4. A non-integer number such as 1.5 passes
// through unchanged.
TEST_F(InvalidationTest, CleanupDayCountFallback) {
  const struct {
    const char* config;
    std::optional<std::int64_t> argument;
    Json threshold;
  } cases[] = {
      {nullptr, std::nullopt, 30}, {nullptr, 0, 30}, {nullptr, 5, 5},
      {"{\"stale_days_threshold\": 12}", std::nullopt, 12}, {"{}", 0, 30},
      {"{\"stale_days_threshold\": 1.5}", std::nullopt, 1.5}, {"[]", 4, 4},
  };
  for (const auto& c : cases) {
    // Cases with no config text keep the current store and whatever config it has.
    if (c.config != nullptr) {
      write_text(root_ / "config.json", c.config);
      store_ = std::make_unique<CodingContextStore>(root_.string());
    }
    EXPECT_EQ(store().cleanup_stale_contexts("a1", c.argument)["threshold_days"], c.threshold)
        << (c.config ? c.config : "written by the store");
  }
  store()._save_agent_data("a1", "file_contexts",
                           Json::array({Json{{"last_accessed_at", days_ago(1)}}}));
  // With no argument, the "[]" config is read and rejected. A string threshold is rejected the
  // same way.
  EXPECT_THROW(store().cleanup_stale_contexts("a1"), CorruptFileError);  // config is a list
  write_text(root_ / "config.json", "{\"stale_days_threshold\": \"7\"}");
  EXPECT_THROW(CodingContextStore(root_.string()).cleanup_stale_contexts("a1"), CorruptFileError);
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace nurvex::coding::store::testing
