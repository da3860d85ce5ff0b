// Listing agents and removing an agent's data.
#include "common/errors.hpp"
#include "store_fixture.hpp"

#include <algorithm>

namespace nurvex::coding::store::testing {
namespace {

// The order of list_agents is not relied on, so names are sorted before comparing.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A link in agents/ is no agent's folder: a store never follows one.
TEST_F(StoreTest, ListingNamesOnlyDirectories) {
  fs::create_directory(root_ / "agents" / "my_agent");
  fs::create_directory(root_ / "agents" / "other");
  fs::create_directory(root_ / "agents" / "hand made!");
  fs::create_directory(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", root_ / "agents" / "linked");
  write_text(root_ / "agents" / "plain.json", "[]");
  store()._ensure_agent("");  // the empty id's files lie directly in agents/
  // Names come back as the folders are called, with "hand made!" included. The link, the plain
  // file and the empty id's files lying in agents are not listed.
  EXPECT_EQ(sorted(store().list_agents()),
            (std::vector<std::string>{"hand made!", "my_agent", "other"}));
}

TEST_F(StoreTest, ListingWithoutAgentsFolderIsEmpty) {
  fs::remove_all(root_ / "agents");
  EXPECT_TRUE(store().list_agents().empty());
}

TEST_F(StoreTest, RemovingAnAgent) {
  // Removing an agent that has no folder returns false and creates none.
  EXPECT_FALSE(store().delete_agent_data("never"));
  EXPECT_FALSE(fs::exists(root_ / "agents" / "never"));

  store().store_file_chunks("my.agent", "a.py", Json::array({chunk("f", "x")}));
  store().store_file_chunks("keep", "b.py", Json::array());
  // A file beyond the three store files sits in the agent's folder and goes with the rest.
  write_text(agent_file("my.agent", "vectors.json"), "{}");
  EXPECT_EQ(sorted(store().list_agents()), (std::vector<std::string>{"keep", "my_agent"}));
  const std::string index_before = read_text(root_ / "index" / "global_index.json");

  // delete_agent_data takes the folder name my_agent as well as the id my.agent. Once the folder
  // is gone, the id finds nothing and returns false.
  EXPECT_TRUE(store().delete_agent_data("my_agent"));
  EXPECT_FALSE(fs::exists(root_ / "agents" / "my_agent"));
  EXPECT_FALSE(store().delete_agent_data("my.agent"));
  EXPECT_EQ(store().list_agents(), std::vector<std::string>{"keep"});
  // The global index, written when chunks were stored, is left as it was, so f still points to
  // a.py after the agent is gone.
  EXPECT_EQ(read_text(root_ / "index" / "global_index.json"), index_before);
  EXPECT_EQ(store().global_index().at("f"), std::vector<std::string>{"a.py"});

  // Loading the removed agent starts it afresh with empty files, so it is listed again.
  EXPECT_TRUE(store()._load_agent_data("my.agent", "file_contexts").empty());
  EXPECT_EQ(sorted(store().list_agents()), (std::vector<std::string>{"keep", "my_agent"}));
}

TEST_F(StoreTest, RemovingTheEmptyIdKeepsEveryOtherAgent) {
  store().store_file_chunks("", "a.py", Json::array());
  store().store_file_chunks("other", "b.py", Json::array());
  write_text(root_ / "agents" / "vectors.json", "{}");
  // For the empty id only its own files in agents are removed, vectors.json included. The agents
  // folder and the other agent stay, and a second removal returns false.
  EXPECT_TRUE(store().delete_agent_data(""));
  for (const char* name : {"file_contexts.json", "coding_sessions.json", "settings.json", "vectors.json"}) {
    EXPECT_FALSE(fs::exists(root_ / "agents" / name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(root_ / "agents"));
  EXPECT_EQ(store()._load_agent_data("other", "file_contexts").size(), 1u);
  EXPECT_FALSE(store().delete_agent_data(""));
}

TEST_F(StoreTest, RemovingSomethingThatIsNotAnAgentDirectoryFails) {
  write_text(root_ / "agents" / "plain", "x");
  // A plain file or a directory link under an agent's name is refused with IoError and left in
  // place, as are the folder the link points to and its contents.
  EXPECT_THROW(store().delete_agent_data("plain"), IoError);
  EXPECT_TRUE(fs::exists(root_ / "agents" / "plain"));
  fs::create_directory(dir_ / "elsewhere");
  write_text(dir_ / "elsewhere" / "keep.txt", "x");
  fs::create_directory_symlink(dir_ / "elsewhere", root_ / "agents" / "linked");
  EXPECT_THROW(store().delete_agent_data("linked"), IoError);
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "keep.txt"));
}

}  // namespace
}  // namespace nurvex::coding::store::testing
