// Agent directories and their three store files.
#include "common/errors.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// An id maps to its folder under agents by turning characters such as '.', '/' and ' ' into '_'.
// For example, "../.." becomes five underscores and names a folder inside agents. Letters, digits,
// '-', '_' and the bytes of non-ASCII letters stay as they are.
TEST_F(StoreTest, AgentPathUsesTheSafeId) {
  const struct {
    std::string id;
    std::string directory;
  } cases[] = {
      {"agent-1_A", "agent-1_A"},
      {"my.agent/x y", "my_agent_x_y"},
      {"../..", "_____"},
      {"\xc3\xbc" "ber", "\xc3\xbc" "ber"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store()._get_agent_path(c.id), root_ / "agents" / c.directory) << c.id;
  }
  // The empty id yields agents itself, and computing a path creates no folder.
  EXPECT_EQ(store()._get_agent_path(""), root_ / "agents");
  EXPECT_FALSE(fs::exists(root_ / "agents" / "agent-1_A"));
}

TEST_F(StoreTest, FirstReadCreatesTheAgentFiles) {
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts"), Json::array());
  EXPECT_EQ(read_text(agent_file("a1", "file_contexts.json")), "[]");
  EXPECT_EQ(read_text(agent_file("a1", "coding_sessions.json")), "[]");
  const std::string settings = read_text(agent_file("a1", "settings.json"));
  Json parsed = parse(settings);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(settings, "{\n  \"created_at\": \"" + parsed["created_at"].get<std::string>() + "\"\n}");
}

TEST_F(StoreTest, EnsureAgentNeverOverwritesExistingFiles) {
  store()._ensure_agent("a1");
  write_text(agent_file("a1", "file_contexts.json"), "[{\"file_path\": \"x\"}]");
  const std::string settings = read_text(agent_file("a1", "settings.json"));
  fs::remove(agent_file("a1", "coding_sessions.json"));
  // Ensuring again creates only the missing coding_sessions.json; it leaves the edited contexts
  // and the original settings, with their first created_at, untouched.
  store()._ensure_agent("a1");
  EXPECT_EQ(read_text(agent_file("a1", "file_contexts.json")), "[{\"file_path\": \"x\"}]");
  EXPECT_EQ(read_text(agent_file("a1", "settings.json")), settings);
  EXPECT_EQ(read_text(agent_file("a1", "coding_sessions.json")), "[]");
}

// a.b, a/b and a_b all map to the folder a_b, so one id's save is another's load.
TEST_F(StoreTest, IdsWithTheSameSafeFormShareFiles) {
  Json records = Json::array({Json{{"file_path", "x.py"}}});
  store()._save_agent_data("a.b", "file_contexts", records);
  EXPECT_EQ(store()._load_agent_data("a/b", "file_contexts"), records);
  EXPECT_EQ(store()._load_agent_data("a_b", "file_contexts"), records);
}

TEST_F(StoreTest, EmptyIdKeepsItsFilesDirectlyInAgents) {
  // Saving any list for the empty id ensures all three files, which then lie in agents itself.
  store()._save_agent_data("", "coding_sessions", Json::array());
  EXPECT_TRUE(fs::is_regular_file(root_ / "agents" / "file_contexts.json"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "agents" / "coding_sessions.json"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "agents" / "settings.json"));
}

TEST_F(StoreTest, SavedListsAreIndentedAndAscii) {
  store()._save_agent_data("a1", "file_contexts", Json::array());
  EXPECT_EQ(read_text(agent_file("a1", "file_contexts.json")), "[]");
  store()._save_agent_data("a1", "file_contexts",
                           Json::array({Json{{"name", "caf\xc3\xa9"}, {"n", 1.0}}}));
  EXPECT_EQ(read_text(agent_file("a1", "file_contexts.json")),
            "[\n  {\n    \"name\": \"caf\\u00e9\",\n    \"n\": 1.0\n  }\n]");
}

// Text that is not JSON, not UTF-8 or empty, and JSON that is null, an object or a list of
// numbers, all throw CorruptFileError. The raw load and list_code_mems throw alike, and the file
// is left byte for byte as it was.
TEST_F(StoreTest, DamagedAgentFileIsAnErrorAndIsKept) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"not JSON", "[{"},
      {"empty file", ""},
      {"not UTF-8", "[\"\xfe\"]"},
      {"null", "null"},
      {"object", "{}"},
      {"list of numbers", "[1, 2]"},
  };
  store()._ensure_agent("a1");
  for (const auto& c : cases) {
    write_text(agent_file("a1", "file_contexts.json"), c.content);
    EXPECT_THROW(store()._load_agent_data("a1", "file_contexts"), CorruptFileError) << c.name;
    EXPECT_THROW(store().list_code_mems("a1"), CorruptFileError) << c.name;
    EXPECT_EQ(read_text(agent_file("a1", "file_contexts.json")), c.content) << c.name;
  }
}

TEST_F(StoreTest, AgentFileThatCannotBeReadIsAnIoError) {
  store()._ensure_agent("a1");
  fs::remove(agent_file("a1", "coding_sessions.json"));
  // A directory where the file should be cannot be read, which is an IoError rather than a
  // CorruptFileError.
  fs::create_directory(agent_file("a1", "coding_sessions.json"));
  EXPECT_THROW(store()._load_agent_data("a1", "coding_sessions"), IoError);
}

// Only known data types are accepted. A path-like name fails on load, and settings, though it is
// one of the agent's files, cannot be saved through _save_agent_data.
TEST_F(StoreTest, UnknownDataTypeIsRejected) {
  EXPECT_THROW(store()._load_agent_data("a1", "../config"), InvalidInputError);
  EXPECT_THROW(store()._save_agent_data("a1", "settings", Json::array()), InvalidInputError);
}

TEST_F(StoreTest, MissingAgentsFolderIsAnError) {
  // Without the agents folder a load throws IoError and does not recreate the folder.
  fs::remove_all(root_ / "agents");
  EXPECT_THROW(store()._load_agent_data("a1", "file_contexts"), IoError);
  EXPECT_FALSE(fs::exists(root_ / "agents"));
}

}  // namespace
}  // namespace nurvex::coding::store::testing
