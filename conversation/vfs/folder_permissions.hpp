#pragma once
// The ten record folders of the conversation folder view and the access each one declares.
// The table documents intent for clients; listing, reading, writing and deleting do not
// consult it.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace nurvex::conversation::vfs {

// The sub-folders that hold records; each member's value is the folder's path.
enum class FolderType {
  EPISODIC,
  SEMANTIC,
  PROCEDURAL,
  WORKING,
  KNOWLEDGE,
  REFERENCES,
  SNAPSHOTS,
  SESSIONS,
  ACTIVITY,
  ERRORS,
};

// "context/episodic", "documents/knowledge", ...
std::string_view folder_type_value(FolderType type);
// The member whose value is the path; none for any other text.
std::optional<FolderType> folder_type_from_value(std::string_view path);

// Declared access levels; no operation uses them.
enum class AccessLevel { READ, WRITE, APPEND, DELETE, FULL, NONE };

// "read", "write", "append", "delete", "full", "none".
std::string_view access_level_value(AccessLevel level);

struct FolderPermissions {
  bool user_read = true;
  bool user_write = false;
  bool user_delete = false;
  bool agent_read = true;
  bool agent_write = true;
  bool agent_delete = false;

  friend bool operator==(const FolderPermissions&, const FolderPermissions&) = default;
};

// The user reads everything and may also write semantic and procedural memories and write and
// delete documents; the agent reads everything and writes everything but documents; nothing
// else may be deleted, and the agent deletes nothing.
inline constexpr std::array<std::pair<FolderType, FolderPermissions>, 10> FOLDER_PERMISSIONS = {{
    {FolderType::EPISODIC, {true, false, false, true, true, false}},
    {FolderType::SEMANTIC, {true, true, false, true, true, false}},
    {FolderType::PROCEDURAL, {true, true, false, true, true, false}},
    {FolderType::WORKING, {true, false, false, true, true, false}},
    {FolderType::KNOWLEDGE, {true, true, true, true, false, false}},
    {FolderType::REFERENCES, {true, true, true, true, false, false}},
    {FolderType::SNAPSHOTS, {true, false, false, true, true, false}},
    {FolderType::SESSIONS, {true, false, false, true, true, false}},
    {FolderType::ACTIVITY, {true, false, false, true, true, false}},
    {FolderType::ERRORS, {true, false, false, true, true, false}},
}};

// The row of the folder; none for a value that is no member.
const FolderPermissions* find_folder_permissions(FolderType type);

}  // namespace nurvex::conversation::vfs
