#pragma once
// The coding folder view: one agent's coding cache as a small folder tree
//   files/{language}/{first 8 characters of the context id}_{file name}
//   sessions/{first 12 characters of the session id}.json
//   snapshots/{first 8 characters of the sha}.json
//   stats/overview.json, stats/token_savings.json
// and the snapshots of an agent's cached file set, kept in the snapshot object store under the
// coding root's ".nurvex" folder.
//
// Every call reads the store afresh; the view keeps no listing, no file of its own. The snapshot
// object store is created on first use and shared by all agents: each snapshot operation selects
// its agent on it and makes its calls under one lock, so operations of different agents on one
// view never see each other's selection.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/vfs/coding_file_node.hpp"
#include "common/json.hpp"
#include "nurvex/object_store/memory_dag.hpp"

namespace nurvex::coding::vfs {

using common::Json;
using object_store::MemoryDAG;

// Creates the snapshot object store on a folder. Returns null when the object store cannot be
// loaded: the view then works without snapshots and tries again on the next access. Any
// exception it throws reaches the caller of the operation.
using SnapshotStoreLoader = std::function<std::unique_ptr<MemoryDAG>(const std::string& root_path)>;

class CodingFileSystem {
 public:
  // load_dag defaults to a MemoryDAG on the folder.
  explicit CodingFileSystem(coding::store::CodingContextStore& store,
                            SnapshotStoreLoader load_dag = {});

  CodingFileSystem(const CodingFileSystem&) = delete;
  CodingFileSystem& operator=(const CodingFileSystem&) = delete;

  coding::store::CodingContextStore& store() const { return store_; }

  // The snapshot object store on the coding root's ".nurvex" folder, created on the first
  // access that can load it; null while it cannot be loaded.
  MemoryDAG* dag();

  // --- Folder listing -----------------------------------------------------------------------
  // A node dictionary; an empty or absent date means the current time.
  static Json _node(std::string_view name, bool is_dir, std::string_view path,
                    std::int64_t size = 0, std::optional<std::string> date = std::nullopt,
                    std::string_view content_type = "file",
                    std::optional<std::string> id = std::nullopt,
                    std::optional<std::string> language = std::nullopt,
                    std::int64_t line_count = 0, std::int64_t token_estimate = 0);
  // The node dictionaries of the folder at path; [] for a path naming no root folder.
  Json list_dir(std::string_view agent_id, std::string_view path = "");
  // The folder listers list_dir dispatches to, with the path's parts (the first names the folder).
  Json _list_files(std::string_view agent_id, const std::vector<std::string>& parts);
  Json _list_sessions(std::string_view agent_id, const std::vector<std::string>& parts);
  Json _list_snapshots(std::string_view agent_id, const std::vector<std::string>& parts);
  Json _list_stats(std::string_view agent_id, const std::vector<std::string>& parts);
  // File nodes of the records under base_path; a record that cannot make a node is skipped.
  Json _contexts_to_nodes(const Json& contexts, std::string_view base_path);

  // --- Reading, writing and deleting virtual files ----------------------------------------
  // {"content", "metadata", "type"} of the file at the path, or nullopt when the path names
  // nothing readable. A cached file's id prefix must match exactly one record. Reading changes
  // nothing.
  std::optional<Json> read_file(std::string_view agent_id, std::string_view virtual_path);
  // Stores content as a cached file of the agent under files/{language}/{file name} and gives
  // its context id; nullopt for a path outside files/ or with fewer than three parts. Of
  // metadata (an object, or null for none) "file_path", "keywords", "session_id" and
  // "content_summary" are used; the last three given as null mean none.
  std::optional<std::string> write_file(std::string_view agent_id, std::string_view virtual_path,
                                        std::string_view content, const Json& metadata = nullptr);
  // Removes the cached file whose context id starts with the prefix of the path's last part;
  // false, removing nothing, when no record or several records match it.
  bool delete_file(std::string_view agent_id, std::string_view virtual_path);

  // --- Snapshots ----------------------------------------------------------------------------
  // Each gives its empty result (nullopt, or [] for the history) when the object store is not
  // available or any call on it or on the store fails; a failure's cause is logged.
  // Commits the agent's cached file set (metadata only) and gives the new sha.
  std::optional<std::string> commit_snapshot(std::string_view agent_id,
                                             std::string_view message = "Coding context snapshot");
  // The agent's commits as the object store logs them.
  Json get_history(std::string_view agent_id, long long limit = 10);
  // The exported state of one commit (a full sha or a prefix).
  std::optional<Json> get_snapshot(std::string_view agent_id, std::string_view commit_sha);
  // The object store's comparison of two commits.
  std::optional<Json> get_diff(std::string_view agent_id, std::string_view sha_a,
                               std::string_view sha_b);

  // --- Statistics ---------------------------------------------------------------------------
  // {"agent_id", "files": {"total", "by_language"}, "sessions": {"total"},
  //  "snapshots": {"total", "nurvex_available"}, "total_size_bytes", "total_token_estimate"}.
  Json get_stats(std::string_view agent_id);

 private:
  enum class SnapshotCall { NoStore, Failed, Done };
  // Runs the call on the snapshot object store under the handle's lock, absorbing its errors,
  // each logged with what the operation was doing (an error creating the handle reaches the
  // caller).
  SnapshotCall call_snapshot_store(std::string_view operation,
                                   const std::function<void(MemoryDAG&)>& call);
  // dag() for callers that hold dag_lock_.
  MemoryDAG* dag_locked();

  coding::store::CodingContextStore& store_;
  SnapshotStoreLoader load_dag_;
  std::mutex dag_lock_;
  std::unique_ptr<MemoryDAG> dag_;
};

}  // namespace nurvex::coding::vfs
