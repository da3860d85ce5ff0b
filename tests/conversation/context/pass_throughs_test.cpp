// Folder view, statistics and export operations.
#include "tests/conversation/context/context_fixture.hpp"

namespace nurvex::conversation::context::testing {
namespace {

TEST_F(ContextManagerTest, ListDirWrapsTheFolderViewAnswer) {
  const Json root = manager_->list_dir("a");
  EXPECT_EQ(keys_of(root), (Strings{"status", "path", "nodes", "count"}));
  EXPECT_EQ(root["path"], "");
  // The root view has five nodes, the last one being agents. The first node's last_modified is the
  // fixture clock's time.
  EXPECT_EQ(root["count"], 5);
  EXPECT_EQ(root["nodes"][4]["path"], "agents");
  EXPECT_EQ(root["nodes"][0]["last_modified"], "2025-01-31T09:15:07");

  const Json context = manager_->list_dir("a", "/context/");
  // The path is echoed exactly as given, slashes included. An unknown folder gives an empty OK
  // answer rather than an error.
  EXPECT_EQ(context["path"], "/context/");
  EXPECT_EQ(context["count"], 4);
  EXPECT_EQ(manager_->list_dir("a", "nowhere").dump(),
            R"({"status":"OK","path":"nowhere","nodes":[],"count":0})");
}

TEST_F(ContextManagerTest, ReadFileAddsStatusAndPathOrReportsNotFound) {
  manager_->add_memory("a", {{{"lossless_restatement", "fact"}, {"metadata", {{"m", 1}}}}});
  // Paths in the folder view carry no leading slash. read_file accepts one and echoes the path as
  // it was requested.
  const std::string path = manager_->list_dir("a", "context/semantic")["nodes"][0]["path"];
  const Json file = manager_->read_file("a", "/" + path);
  EXPECT_EQ(keys_of(file), (Strings{"status", "path", "content", "metadata", "type"}));
  EXPECT_EQ(file["status"], "OK");
  EXPECT_EQ(file["path"], "/" + path);
  EXPECT_EQ(file["metadata"], (Json{{"m", 1}}));
  EXPECT_EQ(file["type"], "json");

  const Json not_found = Json{{"status", "ERROR"}, {"error", "File not found"}};
  // Folders, the empty path, a file name matching nothing and agents/a/stats.json all give the
  // same two-key error answer.
  for (const char* missing : {"context/semantic", "context", "", "context/semantic/x_nothing1.json",
                              "agents/a/stats.json"}) {
    EXPECT_EQ(manager_->read_file("a", missing).dump(), not_found.dump()) << missing;
  }
}

TEST_F(ContextManagerTest, PassThroughsGiveTheCalleesAnswerUnchanged) {
  store_->answers["get_agent_stats"] = {{"x", 1}};
  store_->answers["export_memories"] = {{"y", 2}};
  store_->answers["import_memories"] = {{"z", 3}};
  // These hand back the store's answer as it is. import_memories uses the merge mode append when
  // none is given.
  EXPECT_EQ(manager_->get_agent_stats("a"), (Json{{"x", 1}}));
  EXPECT_EQ(manager_->export_memories("a"), (Json{{"y", 2}}));
  const Json data = {{"memories", Json::array()}};
  EXPECT_EQ(manager_->import_memories("a", data), (Json{{"z", 3}}));
  EXPECT_EQ(manager_->import_memories("a", data, "replace"), (Json{{"z", 3}}));
  EXPECT_EQ(store_->calls, (std::vector<Json>{{"get_agent_stats", "a"},
                                              {"export_memories", "a"},
                                              {"import_memories", "a", data, "append"},
                                              {"import_memories", "a", data, "replace"}}));

  store_->answers["count_memories"] = 2;
  const Json stats = manager_->get_folder_stats("a");
  // With every count_memories answer stubbed as 2, the total is 8 rather than any single call's 2.
  // Unlike the other wrappers, no status key is added.
  EXPECT_EQ(stats["total_memories"], 8);
  EXPECT_FALSE(stats.contains("status"));
}

TEST_F(ContextManagerTest, ExportedMemoriesImportIntoAnotherAgent) {
  manager_->add_memory("a", {{{"lossless_restatement", "one"}}, {{"lossless_restatement", "two"}}});
  const Json exported = manager_->export_memories("a");
  EXPECT_EQ(exported["count"], 2);
  // An export feeds import_memories unchanged, and agent b then counts the two memories.
  const Json imported = manager_->import_memories("b", exported);
  EXPECT_EQ(imported["status"], "OK");
  EXPECT_EQ(imported["merge_mode"], "append");
  EXPECT_EQ(manager_->get_folder_stats("b")["total_memories"], 2);
}

}  // namespace
}  // namespace nurvex::conversation::context::testing
