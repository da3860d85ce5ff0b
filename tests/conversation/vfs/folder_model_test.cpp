// Folder types, access flags, permissions and the node builder.
#include <string>
#include <vector>

#include "tests/conversation/vfs/vfs_fixture.hpp"

namespace nurvex::conversation::vfs::testing {
namespace {

// Each of the ten members maps to its "top/sub" path and back, so the two lookups undo each other
// on every member.
TEST(FolderModelTest, FolderTypesAreLookedUpByTheirPath) {
  const std::vector<std::pair<FolderType, const char*>> members = {
      {FolderType::EPISODIC, "context/episodic"},
      {FolderType::SEMANTIC, "context/semantic"},
      {FolderType::PROCEDURAL, "context/procedural"},
      {FolderType::WORKING, "context/working"},
      {FolderType::KNOWLEDGE, "documents/knowledge"},
      {FolderType::REFERENCES, "documents/references"},
      {FolderType::SNAPSHOTS, "checkpoints/snapshots"},
      {FolderType::SESSIONS, "checkpoints/sessions"},
      {FolderType::ACTIVITY, "logs/activity"},
      {FolderType::ERRORS, "logs/errors"},
  };
  for (const auto& [member, path] : members) {
    EXPECT_EQ(folder_type_value(member), path);
    EXPECT_EQ(folder_type_from_value(path), member) << path;
  }
  // Lookup is by exact string: a capital letter, a trailing slash or a bare subfolder name each
  // find no member.
  EXPECT_EQ(folder_type_from_value("Context/episodic"), std::nullopt);
  EXPECT_EQ(folder_type_from_value("context/episodic/"), std::nullopt);
  EXPECT_EQ(folder_type_from_value("episodic"), std::nullopt);
}

TEST(FolderModelTest, AccessLevelsAndPermissionDefaults) {
  EXPECT_EQ(access_level_value(AccessLevel::READ), "read");
  EXPECT_EQ(access_level_value(AccessLevel::WRITE), "write");
  EXPECT_EQ(access_level_value(AccessLevel::APPEND), "append");
  EXPECT_EQ(access_level_value(AccessLevel::DELETE), "delete");
  EXPECT_EQ(access_level_value(AccessLevel::FULL), "full");
  EXPECT_EQ(access_level_value(AccessLevel::NONE), "none");

  // The brace list follows the struct's member order, so only the first, fourth and fifth flags
  // default to true.
  const FolderPermissions defaults;
  EXPECT_EQ(defaults, (FolderPermissions{true, false, false, true, true, false}));
}

TEST(FolderModelTest, PermissionTableAnswersEveryActorAndAction) {
  // Per folder: the user's then the agent's flags for read, write and delete.
  const std::vector<std::pair<FolderType, const char*>> table = {
      {FolderType::EPISODIC, "r-- rw-"},   {FolderType::SEMANTIC, "rw- rw-"},
      {FolderType::PROCEDURAL, "rw- rw-"}, {FolderType::WORKING, "r-- rw-"},
      {FolderType::KNOWLEDGE, "rwd r--"},  {FolderType::REFERENCES, "rwd r--"},
      {FolderType::SNAPSHOTS, "r-- rw-"},  {FolderType::SESSIONS, "r-- rw-"},
      {FolderType::ACTIVITY, "r-- rw-"},   {FolderType::ERRORS, "r-- rw-"},
  };
  // FOLDER_PERMISSIONS is walked by index, so its rows must hold the same folders in the same
  // order as this table.
  ASSERT_EQ(FOLDER_PERMISSIONS.size(), table.size());
  for (std::size_t row = 0; row < table.size(); ++row) {
    const auto& [folder, expected] = table[row];
    EXPECT_EQ(FOLDER_PERMISSIONS[row].first, folder) << "row " << row;
    // Three flags are built per actor. For KNOWLEDGE the user may read, write and delete and the
    // agent may only read, which gives "rwd r--".
    std::string flags;
    for (const char* actor : {"user", "agent"}) {
      // The space goes only before the agent's group, never before the user's.
      if (!flags.empty()) flags += ' ';
      flags += LocalFileSystem::check_permission(folder, actor, "read") ? 'r' : '-';
      flags += LocalFileSystem::check_permission(folder, actor, "write") ? 'w' : '-';
      flags += LocalFileSystem::check_permission(folder, actor, "delete") ? 'd' : '-';
    }
    EXPECT_EQ(flags, expected) << folder_type_value(folder);
  }
}

// Only the exact lowercase actor and action names from the table match. "append" is refused even
// though it is an AccessLevel value.
TEST(FolderModelTest, PermissionOutsideTheTableIsFalse) {
  EXPECT_FALSE(LocalFileSystem::check_permission(FolderType::WORKING, "User", "read"));
  EXPECT_FALSE(LocalFileSystem::check_permission(FolderType::WORKING, "agent", "append"));
  EXPECT_FALSE(LocalFileSystem::check_permission(FolderType::KNOWLEDGE, "admin", "read"));
  EXPECT_FALSE(LocalFileSystem::check_permission(FolderType::KNOWLEDGE, "user", ""));
  // A value that is no member finds no row.
  EXPECT_FALSE(LocalFileSystem::check_permission(static_cast<FolderType>(42), "user", "read"));
}

// Leading and trailing slashes are trimmed but inner ones are kept, so "///c//d///" becomes
// "c//d". Size, content_type and id default to 0, "file" and null, and last_modified defaults to
// the injected clock.
TEST_F(ConversationVfsTest, CreateNodeTrimsThePathAndFillsDefaults) {
  EXPECT_EQ(fs_._create_node("x", true, "/a/b/"),
            (Json{{"name", "x"},
                  {"path", "a/b"},
                  {"type", "directory"},
                  {"size", 0},
                  {"last_modified", NOW},
                  {"content_type", "file"},
                  {"id", nullptr}}));
  EXPECT_EQ(fs_._create_node("f", false, "///c//d///", 7, "2024-05-01T10:20:30", "json", "id-1"),
            (Json{{"name", "f"},
                  {"path", "c//d"},
                  {"type", "file"},
                  {"size", 7},
                  {"last_modified", "2024-05-01T10:20:30"},
                  {"content_type", "json"},
                  {"id", "id-1"}}));
  // An empty last_modified string also falls back to the clock.
  EXPECT_EQ(fs_._create_node("f", false, "p", 0, "")["last_modified"], NOW);
  // The dump also compares key order, so nodes keep the order name, path, type, size,
  // last_modified, content_type, id; "context" is the first entry listed at the root.
  EXPECT_EQ(fs_.list_dir("a", "")[0].dump(),
            R"({"name":"context","path":"context","type":"directory","size":0,)"
            R"("last_modified":"2025-01-31T09:15:00","content_type":"file","id":null})");
}

// The struct keeps the raw path; only to_dict trims its outer slashes.
TEST(FileNodeTest, KeepsItsPathAndGivesItTrimmed) {
  const FileNode node{.name = "n", .path = "//a//b//", .type = "file"};
  EXPECT_EQ(node.path, "//a//b//");
  EXPECT_EQ(node.to_dict()["path"], "a//b");
}

// The clock is read once per node. Each read adds a second before returning, so the two nodes get
// :01 and :02.
TEST(FileNodeTest, EachNodeTakesItsOwnTime) {
  // This test builds its own store and view because the fixture's clock never moves.
  tests::support::TempDir dir{"brannock"};
  memory_store::LocalMemoryStore store((dir.path() / "data").string());
  common::TimePoint now = *common::parse_iso("2025-01-31T09:15:00");
  LocalFileSystem fs(store, [&now] {
    now += std::chrono::seconds(1);
    return now;
  });
  EXPECT_EQ(fs._create_node("a", true, "a")["last_modified"], "2025-01-31T09:15:01");
  EXPECT_EQ(fs._create_node("b", true, "b")["last_modified"], "2025-01-31T09:15:02");

  // FileNodes built without a time fill last_modified themselves. The fixed-width ISO form lets
  // plain string comparison order them.
  const FileNode first{.name = "a", .path = "a", .type = "file"};
  const FileNode second{.name = "b", .path = "b", .type = "file"};
  EXPECT_TRUE(common::parse_iso(first.last_modified).has_value());
  EXPECT_LE(first.last_modified, second.last_modified);
}

}  // namespace
}  // namespace nurvex::conversation::vfs::testing
