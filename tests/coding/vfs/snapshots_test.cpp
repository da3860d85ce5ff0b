// The snapshot store handle and the snapshot operations.
#include "vfs_fixture.hpp"

namespace nurvex::coding::vfs::testing {
namespace {

// The factory receives the absolute .nurvex folder under the store root. While it returns null,
// dag() stays null and each access calls it again, so the second null leaves commit_snapshot with
// nullopt. Once a handle is returned it is kept and the factory is not called again, for 3 calls
// in all.
TEST_F(VfsTest, HandleIsRetriedUntilItLoadsThenKept) {
  int attempts = 0;
  std::vector<std::string> roots;
  CodingFileSystem view(store_, [&](const std::string& root) {
    ++attempts;
    roots.push_back(root);
    return attempts < 3 ? nullptr : std::make_unique<object_store::MemoryDAG>(root);
  });
  EXPECT_EQ(view.dag(), nullptr);
  EXPECT_EQ(view.commit_snapshot("a"), std::nullopt);
  object_store::MemoryDAG* const handle = view.dag();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(view.dag(), handle);
  EXPECT_TRUE(view.commit_snapshot("a").has_value());
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(roots.back(), (store_.root_path() / ".nurvex").string());
  EXPECT_EQ(handle->root_path(), roots.back());
  EXPECT_TRUE(fs::path(roots.back()).is_absolute());
}

// A throwing factory is not absorbed the way snapshot failures are. Each of the four operations
// passes the IoError on. Because the handle is still missing, each one calls the factory again.
TEST_F(VfsTest, AnErrorCreatingTheHandleReachesTheCaller) {
  int attempts = 0;
  CodingFileSystem view(store_, [&](const std::string&) -> std::unique_ptr<object_store::MemoryDAG> {
    ++attempts;
    throw IoError("cannot create the object store");
  });
  EXPECT_THROW(view.commit_snapshot("a"), IoError);
  EXPECT_THROW(view.get_history("a"), IoError);
  EXPECT_THROW(view.list_dir("a", "snapshots"), IoError);
  EXPECT_THROW(view.get_stats("a"), IoError);
  EXPECT_EQ(attempts, 4);  // still absent, so every access tries again
}

// Without a store, every snapshot operation returns its empty value before reading agent data, so
// no agent folder is made.
TEST_F(VfsTest, WithoutObjectStoreSnapshotsGiveEmptyResultsAndReadNothing) {
  view_without_snapshots();
  EXPECT_EQ(view_->commit_snapshot("a"), std::nullopt);
  EXPECT_EQ(view_->get_history("a"), Json::array());
  EXPECT_EQ(view_->get_snapshot("a", "abc"), std::nullopt);
  EXPECT_EQ(view_->get_diff("a", "abc", "def"), std::nullopt);
  EXPECT_FALSE(fs::exists(store_._get_agent_path("a")));
}

// A commit sets the agent, resets the store, adds one entry per context record and commits. The
// default message is used, with the author agent:<id>.
TEST_F(VfsTest, CommitAddsOneEntryPerCachedFile) {
  store_.store_file_chunks("a", (temp_.path() / "src/app.py").string(), Json::array({Json{{"token_count", 6}}}),
                           "python");
  Json odd = context("id2", "", nullptr);
  odd.erase("file_name");
  odd["file_path"] = "src/caf\xc3\xa9.py";
  odd["keywords"] = Json::array({"k1", "k2"});
  Json records = store_._load_agent_data("a", "file_contexts");
  records.push_back(odd);
  save_contexts("a", records);

  view_with(std::make_unique<RecordingDag>());
  EXPECT_EQ(view_->commit_snapshot("a"), "c0ffee");
  EXPECT_EQ(recording_->calls,
            (std::vector<std::string>{"set_agent a", "reset", "add", "add",
                                      "commit Coding context snapshot by agent:a"}));
  // Each entry's content is one-line JSON of seven record members, with defaults filled in and
  // non-ASCII escaped. The memory type is coding_context and the importance is 0.7. Keywords
  // become the tags, and the file path and language become the metadata.
  const std::string app = (temp_.path() / "src/app.py").string();
  const Json& first = recording_->added[0];
  EXPECT_EQ(first["content"], "{\"file_path\": \"" + app +
                                  "\", \"file_name\": \"app.py\", \"content_hash\": \"\", "
                                  "\"language\": \"python\", \"line_count\": 0, \"size_bytes\": 0, "
                                  "\"token_estimate\": 6}");
  EXPECT_EQ(first["memory_type"], "coding_context");
  EXPECT_EQ(first["importance"], 0.7);
  EXPECT_EQ(first["tags"], Json::array());
  EXPECT_EQ(first["metadata"], (Json{{"file_path", app}, {"language", "python"}}));
  const Json& second = recording_->added[1];
  EXPECT_EQ(second["content"],
            "{\"file_path\": \"src/caf\\u00e9.py\", \"file_name\": \"\", \"content_hash\": \"\", "
            "\"language\": null, \"line_count\": 0, \"size_bytes\": 0, \"token_estimate\": 0}");
  EXPECT_EQ(second["tags"], Json::array({"k1", "k2"}));
  EXPECT_EQ(second["metadata"], (Json{{"file_path", "src/caf\xc3\xa9.py"}, {"language", nullptr}}));
}

// An empty agent id is passed on unchanged. An agent without records commits straight after reset,
// with no add.
TEST_F(VfsTest, CommitOfAnAgentWithoutFilesAndWithTheEmptyAgentId) {
  view_with(std::make_unique<RecordingDag>());
  EXPECT_EQ(view_->commit_snapshot("", "msg"), "c0ffee");
  EXPECT_EQ(recording_->calls,
            (std::vector<std::string>{"set_agent ", "reset", "commit msg by agent:"}));
}

// Every operation sets the agent first. get_history asks for 10 by default and passes zero or
// negative limits unchanged. The sha reaches export_state with its spaces untrimmed.
TEST_F(VfsTest, SnapshotOperationsPassTheirArgumentsOn) {
  auto dag = std::make_unique<RecordingDag>();
  dag->log_result = Json::array({Json{{"sha", "s"}}});
  dag->export_result = Json{{"state", 1}};
  dag->diff_result = Json::object();
  view_with(std::move(dag));
  EXPECT_EQ(view_->get_history("a"), recording_->log_result);
  view_->get_history("a", 0);
  view_->get_history("a", -3);
  EXPECT_EQ(view_->get_snapshot("a", " ab "), (Json{{"state", 1}}));
  EXPECT_EQ(view_->get_diff("a", "x", "y"), Json::object());
  EXPECT_EQ(recording_->calls,
            (std::vector<std::string>{"set_agent a", "log 10", "set_agent a", "log 0", "set_agent a",
                                      "log -3", "set_agent a", "export_state  ab ", "set_agent a",
                                      "diff x y"}));
}

// An operation fails only when one of its own store calls does. A failing set_agent fails them
// all, and a failing reset, add or commit fails only the commit. A failing log, export_state or
// diff fails only its reader. Each failure gives an empty array or nullopt rather than an
// exception.
TEST_F(VfsTest, SnapshotFailuresGiveEmptyResults) {
  for (const std::string fail_on : {"set_agent", "reset", "add", "commit", "log", "export_state", "diff"}) {
    auto dag = std::make_unique<RecordingDag>();
    dag->fail_on = fail_on;
    dag->log_result = Json::array({Json{{"sha", "s"}}});
    save_contexts("a", Json::array({context("id1", "a.py", "python")}));
    view_with(std::move(dag));
    const bool commit_path = fail_on == "set_agent" || fail_on == "reset" || fail_on == "add" ||
                             fail_on == "commit";
    EXPECT_EQ(view_->commit_snapshot("a").has_value(), !commit_path) << fail_on;
    EXPECT_EQ(view_->get_history("a").empty(), fail_on == "set_agent" || fail_on == "log") << fail_on;
    EXPECT_EQ(view_->get_snapshot("a", "s").has_value(), fail_on != "set_agent" && fail_on != "export_state");
    EXPECT_EQ(view_->get_diff("a", "s", "t").has_value(), fail_on != "set_agent" && fail_on != "diff");
  }
  // Results of the wrong kind count as failures.
  auto dag = std::make_unique<RecordingDag>();
  dag->log_result = Json("not a list");
  dag->export_result = Json::array();
  dag->diff_result = nullptr;
  view_with(std::move(dag));
  EXPECT_EQ(view_->get_history("a"), Json::array());
  EXPECT_EQ(view_->get_snapshot("a", "s"), std::nullopt);
  EXPECT_EQ(view_->get_diff("a", "s", "t"), std::nullopt);
  // A corrupt agent file fails the commit quietly.
  std::ofstream(store_._get_agent_path("a") / "file_contexts.json") << "[1, 2";
  EXPECT_EQ(view_->commit_snapshot("a"), std::nullopt);
}

// History lists the newest commit first and honours the limit. An eight-character sha prefix is
// enough for get_snapshot and get_diff.
TEST_F(VfsTest, SnapshotsThroughTheRealObjectStore) {
  store_.store_file_chunks("a", "one.py", Json::array(), "python");
  const auto first = view().commit_snapshot("a", "first");
  store_.store_file_chunks("a", "two.go", Json::array(), "go");
  const auto second = view().commit_snapshot("a", "second");
  ASSERT_TRUE(first && second);

  const Json history = view().get_history("a");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["sha"], *second);
  EXPECT_EQ(history[0]["message"], "second");
  EXPECT_EQ(view().get_history("a", 1).size(), 1u);
  EXPECT_EQ(view().get_history("other"), Json::array());

  const auto state = view().get_snapshot("a", first->substr(0, 8));
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ((*state)["entries"].size(), 1u);
  EXPECT_EQ((*state)["entries"][0]["metadata"], (Json{{"file_path", "one.py"}, {"language", "python"}}));
  EXPECT_EQ(common::parse_json((*state)["entries"][0]["content"].get<std::string>())["file_name"], "one.py");

  const auto diff = view().get_diff("a", *first, second->substr(0, 8));
  ASSERT_TRUE(diff.has_value());
  // The diff reports file paths as added or unchanged.
  EXPECT_EQ((*diff)["added"], Json::array({"two.go"}));
  EXPECT_EQ((*diff)["unchanged"], Json::array({"one.py"}));

  // An unknown prefix, a path-like argument and another agent's sha all give nullopt.
  EXPECT_EQ(view().get_snapshot("a", "0000000000"), std::nullopt);
  EXPECT_EQ(view().get_snapshot("a", "../../x"), std::nullopt);
  EXPECT_EQ(view().get_diff("a", *first, "ffffffff"), std::nullopt);
  EXPECT_EQ(view().get_snapshot("other", *first), std::nullopt);
}

// A plain file where the .nurvex folder belongs makes commit, history and the snapshots listing
// return empty results instead of throwing.
TEST_F(VfsTest, UnwritableObjectStoreFolderFailsQuietly) {
  fs::create_directories(root_);
  std::ofstream(root_ / ".nurvex") << "a file where the folder should be";
  EXPECT_EQ(view().commit_snapshot("a"), std::nullopt);
  EXPECT_EQ(view().get_history("a"), Json::array());
  EXPECT_EQ(view().list_dir("a", "snapshots"), Json::array());
}

}  // namespace
}  // namespace nurvex::coding::vfs::testing
