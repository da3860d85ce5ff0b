/*
 * Checks the API's thin wrappers: paged listing of stored files, removing a file's record while
 * its vectors stay on disk, reports that must equal the store's own, directory listing over the
 * filesystem view, and snapshot creation and comparison. The snapshot tests also pin the fixed
 * error texts returned on failure and the log lines that record each cause.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "common/log.hpp"

namespace nurvex::coding::api::testing {
namespace {

using Wrappers = ApiTest;

// The files are listed in the order they were indexed, so index 9 of the second page is f59.py.
// Without arguments a page holds 50 of the 60 files.
TEST_F(Wrappers, ListingPagesThroughTheStoredFiles) {
  for (int i = 0; i < 60; ++i) {
    api().index_file("a", "f" + std::to_string(i) + ".py", Json::array());
  }
  const Json first = api().list_indexed_files("a");
  EXPECT_EQ(first["total"], 60);
  ASSERT_EQ(first["items"].size(), 50u);
  EXPECT_EQ(first["items"][0], Json::parse(R"({"file_path": "f0.py", "language": "python"})"));
  const Json rest = api().list_indexed_files("a", 50, 50);
  ASSERT_EQ(rest["items"].size(), 10u);
  EXPECT_EQ(rest["items"][9]["file_path"], "f59.py");
  // An offset past the end gives no items, but total still reports all 60.
  EXPECT_EQ(api().list_indexed_files("a", 50, 70), Json::parse(R"({"total": 60, "items": []})"));
  // Negative positions count from the end, as in a list slice: [-3:-1].
  EXPECT_EQ(api().list_indexed_files("a", 2, -3)["items"][1]["file_path"], "f58.py");
  // The offset is -1 and the limit 2, so the slice is [-1:1]. It starts at index 59 and ends at 1,
  // so it holds nothing.
  EXPECT_EQ(api().list_indexed_files("a", 2, -1)["items"], Json::array());
  EXPECT_EQ(api().list_mems("a", 5, 3), api().list_indexed_files("a", 5, 3));
}

// remove_index returns false for a path that has no record, and normalizes "./r.py" before
// removing.
TEST_F(Wrappers, RemovingAFileKeepsItsVectors) {
  write("r.py", "def r():\n    return 1\n");
  api().index_file("a", "r.py");
  EXPECT_EQ(vectors_on_disk(), 2u);  // the function and its body's block
  EXPECT_FALSE(api().remove_index("a", "other.py"));
  EXPECT_TRUE(api().remove_index("a", "./r.py"));
  EXPECT_EQ(api().list_indexed_files("a")["total"], 0);
  EXPECT_EQ(vectors_on_disk(), 2u);
  // Once the record is gone, a second removal through delete_mem finds nothing and returns false.
  EXPECT_FALSE(api().delete_mem("a", "r.py"));

  // Indexing the same code again finds its vector and embeds nothing.
  const std::size_t embedded = embedded_texts().size();
  api().index_file("a", "r.py");
  EXPECT_EQ(embedded_texts().size(), embedded);
  EXPECT_TRUE(api().delete_mem("a", "r.py"));
}

TEST_F(Wrappers, ReportsAreTheStoresOwn) {
  write("s.py", "x = 1\n");
  api().index_file("a", "s.py");
  EXPECT_EQ(api().get_token_savings("a"), api().store().get_token_savings_report("a"));
  EXPECT_EQ(api().usage_report("a"), api().store().get_usage_report("a"));
  const Json stats = api().cache_stats("a");
  EXPECT_EQ(stats["overview"]["total_files"], 1);
  EXPECT_EQ(stats, api().store().get_detailed_cache_stats("a"));
}

// An empty path and "/" both list the root, reported as "/", with its four folders in this order.
TEST_F(Wrappers, DirectoryListingWrapsTheFolderView) {
  for (const std::string path : {"", "/"}) {
    const Json root = api().list_directory("a", path);
    EXPECT_EQ(root["status"], "ok");
    EXPECT_EQ(root["path"], "/");
    EXPECT_EQ(root["count"], 4);
    std::vector<std::string> names;
    for (const Json& item : root["items"]) names.push_back(item["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"files", "sessions", "snapshots", "stats"}));
  }
  write("src/m.py", "x = 1\n");
  api().index_file("a", "src/m.py");
  const Json files = api().list_directory("a", "files");
  EXPECT_EQ(files["path"], "files");
  EXPECT_EQ(files["count"], 1);
  EXPECT_EQ(files["items"], api().filesystem().list_dir("a", "files"));
  // An unknown folder is an ok answer with no items, not an error.
  EXPECT_EQ(api().list_directory("a", "nowhere"),
            Json::parse(R"({"status": "ok", "path": "nowhere", "items": [], "count": 0})"));
}

TEST_F(Wrappers, SnapshotRoundTrip) {
  write("one.py", "x = 1\n");
  api().index_file("a", "one.py");
  // Without a message the snapshot is labelled "Snapshot", and that label appears as the newest
  // history entry.
  const Json first = api().create_snapshot("a");
  ASSERT_EQ(first["status"], "ok") << first;
  EXPECT_EQ(first["message"], "Snapshot");
  const std::string sha_a = first["sha"].get<std::string>();
  EXPECT_EQ(api().filesystem().get_history("a")[0]["message"], "Snapshot");

  write("two.go", "package main\n");
  api().index_file("a", "two.go");
  const Json second = api().create_snapshot("a", "with two");
  EXPECT_EQ(second["message"], "with two");
  const std::string sha_b = second["sha"].get<std::string>();

  // An eight-character prefix of sha_b is accepted and echoed back as given. The diff shows only
  // two.go added since the first snapshot.
  const Json compared = api().compare_snapshots("a", sha_a, sha_b.substr(0, 8));
  EXPECT_EQ(compared["status"], "ok");
  EXPECT_EQ(compared["sha_a"], sha_a);
  EXPECT_EQ(compared["sha_b"], sha_b.substr(0, 8));
  EXPECT_EQ(compared["diff"]["added"], Json({"two.go"}));
  EXPECT_EQ(compared["diff"]["unchanged"], Json({"one.py"}));
  const Json itself = api().compare_snapshots("a", sha_b, sha_b);
  EXPECT_EQ(itself["status"], "ok");
  EXPECT_EQ(itself["diff"]["added"], Json::array());

  // An unknown sha is reported with a fixed text that names both inputs.
  EXPECT_EQ(api().compare_snapshots("a", sha_a, "ffffffff"),
            Json::parse(R"({"status": "error", "message": "Could not compare snapshots )" + sha_a +
                        R"( vs ffffffff. Check SHAs or .nurvex availability."})"));
}

TEST_F(Wrappers, SnapshotFailuresKeepTheirTextsAndLogTheirCause) {
  ASSERT_EQ(api().create_snapshot("a")["status"], "ok");
  fs::path head;
  // The head file whose name is 64 characters long is taken as the snapshot head and then
  // overwritten so it no longer holds a commit sha.
  for (const auto& item : fs::directory_iterator("root/.nurvex/heads")) {
    if (item.path().filename().string().size() == 64) head = item.path();
  }
  write(head.string(), "damaged");

  common::LogCapture capture;
  EXPECT_EQ(api().compare_snapshots("a", "ab", "cd")["message"],
            "Could not compare snapshots ab vs cd. Check SHAs or .nurvex availability.");
  // An agent id of 300 characters makes the commit fail. The caller gets the generic text, and the
  // log gets the real cause.
  EXPECT_EQ(api().create_snapshot(std::string(300, 'x'))["message"],
            "Snapshot failed. Is .nurvex initialized? (Requires nurvex DAG backend)");
  // The damaged head is kept aside: the next snapshot starts a new chain.
  const Json fresh = api().create_snapshot("a", "after");
  ASSERT_EQ(fresh["status"], "ok") << fresh;
  const std::string sha = fresh["sha"].get<std::string>();
  EXPECT_EQ(api().compare_snapshots("a", sha, sha)["status"], "ok");

  const std::vector<std::string> messages = capture.messages();
  // Exactly three lines are logged: the comparison failure, the commit failure, and the notice
  // that the damaged head was set aside. Only the first two carry the "[CodingFileSystem]" prefix.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "[CodingFileSystem] Comparing snapshots failed: snapshot head " +
                             fs::absolute(head).string() + " does not hold a commit sha");
  EXPECT_TRUE(
      messages[1].starts_with("[CodingFileSystem] Committing a snapshot failed: agent id too long"))
      << messages[1];
  EXPECT_TRUE(messages[2].starts_with("snapshot head " + fs::absolute(head).string() +
                                      " does not hold a commit sha; it is kept as "))
      << messages[2];
}

TEST_F(Wrappers, SnapshotsWithoutAnObjectStoreAreErrors) {
  // A plain file in place of the .nurvex folder makes both snapshot calls return their fixed error
  // texts instead of throwing.
  write("root/.nurvex", "a file where the folder should be");
  EXPECT_EQ(api().create_snapshot("a"),
            Json::parse(R"json({"status": "error", "message":
                "Snapshot failed. Is .nurvex initialized? (Requires nurvex DAG backend)"})json"));
  EXPECT_EQ(api().compare_snapshots("a", "b", "a")["message"],
            "Could not compare snapshots b vs a. Check SHAs or .nurvex availability.");
}

}  // namespace
}  // namespace nurvex::coding::api::testing
