// The agents of a root as wholes: listing their directories and removing one.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "coding/store/coding_context_store.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/store_folders.hpp"

namespace nurvex::coding::store {

namespace fs = std::filesystem;

namespace {

// The files an agent keeps in its directory: the store's three and the vector store's one, and
// the journals and mirrors of the large ones.
constexpr const char* AGENT_FILES[] = {
    "file_contexts.json",    "coding_sessions.json",        "settings.json",
    "vectors.json",          ".file_contexts.json.journal", ".file_contexts.json.mirror",
    ".vectors.json.journal", ".vectors.json.mirror"};

// The empty id's directory is agents/ itself, which holds every other agent: remove only the
// empty id's own files there, never a directory.
bool delete_empty_id_files(const fs::path& agents) {
  bool removed = false;
  for (const char* name : AGENT_FILES) {
    const fs::path file = agents / name;
    struct stat status {};
    if (common::PathAt(file).stat(status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(status.st_mode)) throw IoError("not an agent file: " + file.string());
    removed = common::remove_file(file) || removed;
  }
  return removed;
}

}  // namespace

std::vector<std::string> CodingContextStore::list_agents() {
  std::vector<std::string> names;
  // A link there is no agent's folder: it is not followed.
  for (const common::FolderEntry& entry : common::list_folder(agents_path_)) {
    if (entry.kind == common::FolderEntry::Kind::Folder) names.push_back(entry.name);
  }
  return names;
}

bool CodingContextStore::delete_agent_data(std::string_view agent_id) {
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // What this store holds of the agent's files (a batch's changes too) goes with them.
  for (const char* data_type : {"file_contexts", "coding_sessions"}) {
    agent_files_.forget(_get_agent_path(agent_id) / (std::string(data_type) + ".json"));
  }
  record_files_.forget(_get_agent_path(agent_id) / "file_contexts.json");
  if (common::safe_agent_id(agent_id).empty()) return delete_empty_id_files(agents_path_);

  const fs::path path = _get_agent_path(agent_id);
  struct stat status {};
  if (common::PathAt(path).stat(status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Only a real directory is removed; a file standing there is not the agent's data.
  if (!S_ISDIR(status.st_mode)) throw IoError("not an agent directory: " + path.string());
  common::remove_folder_tree(path);
  return true;
}

}  // namespace nurvex::coding::store
