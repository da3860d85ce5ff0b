// The agents of a root as wholes: listing their directories and removing one.
#include <string>
#include <system_error>

#include "coding/store/coding_context_store.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"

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
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status)) continue;
    if (fs::is_directory(status)) throw IoError("not an agent file: " + file.string());
    if (!fs::remove(file, ec) || ec) {
      throw IoError("cannot remove " + file.string() + (ec ? ": " + ec.message() : ""));
    }
    removed = true;
  }
  return removed;
}

}  // namespace

std::vector<std::string> CodingContextStore::list_agents() {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::exists(agents_path_, ec)) return names;
  fs::directory_iterator it(agents_path_, ec);
  if (ec) throw IoError("cannot list " + agents_path_.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw IoError("cannot list " + agents_path_.string() + ": " + ec.message());
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  if (ec) throw IoError("cannot list " + agents_path_.string() + ": " + ec.message());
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
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  const fs::file_status status = fs::symlink_status(path, ec);
  // Only a real directory is removed; a link or file standing there is not the agent's data.
  if (ec || !fs::is_directory(status)) {
    throw IoError("not an agent directory: " + path.string());
  }
  fs::remove_all(path, ec);
  if (ec) throw IoError("cannot remove " + path.string() + ": " + ec.message());
  return true;
}

}  // namespace nurvex::coding::store
