// Construction, the snapshot store handle, the node builder and the path dispatch.
#include "coding/vfs/coding_file_system.hpp"

#include <utility>

#include "common/log.hpp"
#include "common/virtual_path.hpp"

namespace nurvex::coding::vfs {

namespace {

// The root folders list_dir shows for an empty path, in this order; its dispatch below handles the
// same four names.
constexpr const char* ROOT_FOLDERS[] = {"files", "sessions", "snapshots", "stats"};

const common::Logger logger("tamrick");
constexpr const char* LOG_PREFIX = "[CodingFileSystem] ";

// The default loader never returns null, so with it the view lacks snapshots only when
// construction throws, and that error reaches the caller.
std::unique_ptr<MemoryDAG> load_memory_dag(const std::string& root_path) {
  return std::make_unique<MemoryDAG>(root_path);
}

}  // namespace

// An empty loader falls back to load_memory_dag, so load_dag_ can always be called.
CodingFileSystem::CodingFileSystem(coding::store::CodingContextStore& store,
                                   SnapshotStoreLoader load_dag)
    : store_(store), load_dag_(load_dag ? std::move(load_dag) : load_memory_dag) {}

MemoryDAG* CodingFileSystem::dag() {
  std::lock_guard guard(dag_lock_);
  return dag_locked();
}

MemoryDAG* CodingFileSystem::dag_locked() {
  // Loaded lazily on the coding root's .nurvex folder; a null result leaves dag_ empty, so the
  // next access tries to load it again.
  if (!dag_) dag_ = load_dag_((store_.root_path() / ".nurvex").string());
  return dag_.get();
}

CodingFileSystem::SnapshotCall CodingFileSystem::call_snapshot_store(
    std::string_view operation, const std::function<void(MemoryDAG&)>& call) {
  // The lock spans the whole call, so one operation's set_agent cannot be replaced by another's
  // before its calls on the store finish.
  std::lock_guard guard(dag_lock_);
  MemoryDAG* const snapshots = dag_locked();
  if (snapshots == nullptr) return SnapshotCall::NoStore;
  try {
    call(*snapshots);
    return SnapshotCall::Done;
  } catch (const std::exception& e) {
    // The caller only sees an empty result: the cause goes to the log.
    logger.error(std::string(LOG_PREFIX) + std::string(operation) + " failed: " + e.what());
    return SnapshotCall::Failed;
  }
}

// Builds a full CodingFileNode to reuse its path trimming and serialisation; to_dict keeps only
// name, path and type, so the other arguments do not reach the result.
Json CodingFileSystem::_node(std::string_view name, bool is_dir, std::string_view path,
                             std::int64_t size, std::optional<std::string> date,
                             std::string_view content_type, std::optional<std::string> id,
                             std::optional<std::string> language, std::int64_t line_count,
                             std::int64_t token_estimate) {
  CodingFileNode node{.name = std::string(name),
                      .path = common::trim_slashes(path),
                      .type = is_dir ? "directory" : "file",
                      .size = size,
                      .content_type = std::string(content_type),
                      .id = std::move(id),
                      .language = std::move(language),
                      .line_count = line_count,
                      .token_estimate = token_estimate};
  // An empty date string counts as absent, so the node keeps the current time its default gave it.
  if (date && !date->empty()) node.last_modified = std::move(*date);
  return node.to_dict();
}

Json CodingFileSystem::list_dir(std::string_view agent_id, std::string_view path) {
  // A path made only of slashes, such as "/", also lists the root folders.
  if (common::trim_slashes(path).empty()) {
    Json roots = Json::array();
    for (const char* folder : ROOT_FOLDERS) roots.push_back(_node(folder, true, folder));
    return roots;
  }
  // For "files/python" the root is "files" and the parts are ["files", "python"], so the listers
  // see the folder name as their first part.
  const common::VirtualPath parsed = common::parse_virtual_path(path);
  if (parsed.root == "files") return _list_files(agent_id, parsed.parts);
  if (parsed.root == "sessions") return _list_sessions(agent_id, parsed.parts);
  if (parsed.root == "snapshots") return _list_snapshots(agent_id, parsed.parts);
  if (parsed.root == "stats") return _list_stats(agent_id, parsed.parts);
  return Json::array();
}

// Only the stats folder itself, a single part, has entries; both files are listed with size 0 and
// the current time.
Json CodingFileSystem::_list_stats(std::string_view, const std::vector<std::string>& parts) {
  Json nodes = Json::array();
  if (parts.size() != 1) return nodes;
  nodes.push_back(_node("overview.json", false, "stats/overview.json", 0, std::nullopt, "json"));
  nodes.push_back(
      _node("token_savings.json", false, "stats/token_savings.json", 0, std::nullopt, "json"));
  return nodes;
}

}  // namespace nurvex::coding::vfs
