// Construction, the node builder and the permission table query.
#include "conversation/vfs/local_file_system.hpp"

#include <utility>


namespace nurvex::conversation::vfs {

// An empty clock is replaced by common::now, so clock_ can always be called.
LocalFileSystem::LocalFileSystem(memory_store::LocalMemoryStore& store, common::Clock clock)
    : store_(store), clock_(clock ? std::move(clock) : common::Clock(common::now)) {}

Json LocalFileSystem::_create_node(std::string_view name, bool is_dir, std::string_view path,
                                   std::int64_t size, std::optional<std::string> date,
                                   std::string_view content_type,
                                   std::optional<std::string> id) const {
  // A date of none or "" becomes the clock's current local ISO time. For example, a record with
  // created_at "" is shown as modified now. The type text depends only on is_dir; content_type is
  // passed through unchanged.
  FileNode node{.name = std::string(name),
                .path = std::string(path),
                .type = is_dir ? "directory" : "file",
                .size = size,
                .last_modified = date && !date->empty() ? std::move(*date)
                                                        : common::format_local_iso(clock_()),
                .content_type = std::string(content_type),
                .id = std::move(id)};
  return node.to_dict();
}

// Reads only the static table, so it needs no instance. Actor and action are compared exactly,
// case included: "User", or the level names "append" and "full", give false.
bool LocalFileSystem::check_permission(FolderType folder_type, std::string_view actor,
                                       std::string_view action) {
  const FolderPermissions* permissions = find_folder_permissions(folder_type);
  if (permissions == nullptr) return false;
  if (actor == "user") {
    if (action == "read") return permissions->user_read;
    if (action == "write") return permissions->user_write;
    if (action == "delete") return permissions->user_delete;
    // An unknown action for the user stops here; for the agent it falls through to the final
    // false.
    return false;
  }
  if (actor == "agent") {
    if (action == "read") return permissions->agent_read;
    if (action == "write") return permissions->agent_write;
    if (action == "delete") return permissions->agent_delete;
  }
  return false;
}

}  // namespace nurvex::conversation::vfs
