#pragma once
// The conversation folder view: one agent's memories, documents, checkpoints and activity logs,
// kept by the conversation memory store, as virtual folders and files:
//   context/{memory type}/{created}_{id8}.json
//   documents/{folder}/{file name}            (Doc_{id8}.md for a document without one)
//   checkpoints/{snapshots|sessions}/Checkpoint_{created}_{id8}.json
//   logs/{activity|errors}/Log_{created}_{id8}.txt
//   agents/{agent id}/context, agents/{agent id}/stats.json
// {created} is the creation time cut to 19 characters with ":" made "-" ("unknown" when empty),
// {id8} the first 8 characters of the item id, or the whole id when those begin another of the
// agent's items' ids too (kept ids such as note-000001 and note-000002), since the store finds an
// item by a prefix only when it names that item alone; reading and deleting take the id back out
// of a file name with memory_store::file_name_key. In a memory's name, characters that would not
// come back so ("_", "." and "/" of an imported id, "/" of an imported time) are written as %XX
// (memory_file_name.hpp).
//
// Paths ignore "/" at either end and split at every "/"; the first part names the root folder
// in any letter case, the others keep theirs, and the sub-folder name goes to the store as it
// is. Paths the view does not serve give an empty list, none or false, never an error.
//
// The view borrows the store of its owner and keeps nothing between calls: every operation
// reads the store afresh. Errors of the store reach the caller; only a record that cannot be
// shown is skipped from a listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "conversation/vfs/file_node.hpp"
#include "conversation/vfs/folder_permissions.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"

namespace nurvex::conversation::vfs {

using common::Json;

// How many records a listing asks the store for, per kind.
inline constexpr int LIST_LIMIT_MEMORIES = 100;
inline constexpr int LIST_LIMIT_DOCUMENTS = 100;
inline constexpr int LIST_LIMIT_CHECKPOINTS = 50;
inline constexpr int LIST_LIMIT_LOGS = 100;

class LocalFileSystem {
 public:
  // clock gives the times of nodes without a date and of new document names.
  explicit LocalFileSystem(memory_store::LocalMemoryStore& store,
                           common::Clock clock = common::now);

  LocalFileSystem(const LocalFileSystem&) = delete;
  LocalFileSystem& operator=(const LocalFileSystem&) = delete;

  memory_store::LocalMemoryStore& store() const { return store_; }

  // One node's dictionary (FileNode::to_dict); a date that is none or empty means now.
  Json _create_node(std::string_view name, bool is_dir, std::string_view path,
                    std::int64_t size = 0, std::optional<std::string> date = std::nullopt,
                    std::string_view content_type = "file",
                    std::optional<std::string> id = std::nullopt) const;

  // --- Listing ---------------------------------------------------------------------------
  // The node dictionaries of the folder at path, in display order; [] for an unknown root.
  Json list_dir(std::string_view agent_id, std::string_view path = "");
  // File nodes of store records under base_path (a folder path without a trailing "/"), in the
  // records' order; a record that cannot make a node is skipped. Throws when records is not a
  // list. The records whose ids are among whole_ids are named by their whole id.
  Json _memories_to_nodes(const Json& memories, std::string_view base_path,
                          const std::unordered_set<std::string>& whole_ids = {}) const;
  Json _documents_to_nodes(const Json& documents, std::string_view base_path,
                           const std::unordered_set<std::string>& whole_ids = {}) const;
  Json _checkpoints_to_nodes(const Json& checkpoints, std::string_view base_path,
                             const std::unordered_set<std::string>& whole_ids = {}) const;
  Json _logs_to_nodes(const Json& logs, std::string_view base_path,
                      const std::unordered_set<std::string>& whole_ids = {}) const;

  // --- Files -----------------------------------------------------------------------------
  // {"content", "metadata", "type"} of the item a file path names; none for a shorter path, a
  // root folder without files, or an item the store does not find.
  std::optional<Json> read_file(std::string_view agent_id, std::string_view virtual_path);
  // Adds a memory (context/{type}) or a document (documents/{folder}[/{file name}]) and gives
  // the store's new id; none, writing nothing, for any other path. metadata: an object, or
  // null/empty for {}.
  std::optional<std::string> write_file(std::string_view agent_id, std::string_view virtual_path,
                                        std::string_view content, const Json& metadata = nullptr);
  // Deletes the one item the path's last part names; the store's answer, or false for a path
  // the view does not serve.
  bool delete_file(std::string_view agent_id, std::string_view virtual_path);
  // {"agent_id", "context": {4 counts}, "documents": {2}, "checkpoints": {2}, "logs": {2},
  //  "total_memories", "total_documents"}.
  Json get_stats(std::string_view agent_id);

  // The declared flag for the folder, the actor ("user" or "agent") and the action ("read",
  // "write" or "delete"); false for anything outside the table.
  static bool check_permission(FolderType folder_type, std::string_view actor,
                               std::string_view action);

 private:
  // The ids of the listed records whose first 8 characters begin another of the agent's items'
  // ids too, which only their whole id tells apart.
  std::unordered_set<std::string> whole_id_names(memory_store::ItemKind kind,
                                                 std::string_view agent_id,
                                                 const Json& records) const;

  memory_store::LocalMemoryStore& store_;
  common::Clock clock_;
};

}  // namespace nurvex::conversation::vfs
