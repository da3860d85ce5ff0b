/*
 * Turns folder types into their paths and back, and access levels into their names, and finds a
 * folder's permission row. Each lookup scans a small fixed table in order. A value with no match
 * gives an empty view, none, or a null pointer.
 */
#include "conversation/vfs/folder_permissions.hpp"

namespace nurvex::conversation::vfs {

namespace {

// Each member appears once with a distinct path, so folder_type_value and folder_type_from_value
// undo each other for every member. Paths are compared exactly, so "Context/episodic" or
// "context/episodic/" finds no member.
constexpr std::array<std::pair<FolderType, std::string_view>, 10> FOLDER_PATHS = {{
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
}};

}  // namespace

std::string_view folder_type_value(FolderType type) {
  for (const auto& [member, path] : FOLDER_PATHS) {
    if (member == type) return path;
  }
  // Reached only for a value outside the listed enumerators, such as an integer cast to
  // FolderType.
  return {};
}

std::optional<FolderType> folder_type_from_value(std::string_view path) {
  for (const auto& [member, value] : FOLDER_PATHS) {
    if (value == path) return member;
  }
  return std::nullopt;
}

std::string_view access_level_value(AccessLevel level) {
  switch (level) {
    case AccessLevel::READ: return "read";
    case AccessLevel::WRITE: return "write";
    case AccessLevel::APPEND: return "append";
    case AccessLevel::DELETE: return "delete";
    case AccessLevel::FULL: return "full";
    case AccessLevel::NONE: return "none";
  }
  // Reached only for a value that is no listed enumerator.
  return {};
}

// Returns a pointer into the static FOLDER_PERMISSIONS table, so it stays valid for the program's
// lifetime and must not be freed.
const FolderPermissions* find_folder_permissions(FolderType type) {
  for (const auto& [member, permissions] : FOLDER_PERMISSIONS) {
    if (member == type) return &permissions;
  }
  return nullptr;
}

}  // namespace nurvex::conversation::vfs
