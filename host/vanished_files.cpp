#include "host/vanished_files.hpp"

#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "coding/store/file_records.hpp"
#include "common/absolute_path.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"

namespace nurvex::host {

namespace {

// Whether the relative path names a file from the working folder or from a folder above it,
// one of which may be the folder it was stored from.
bool exists_from_here_up(std::string_view relative_path) {
  for (std::filesystem::path base = std::filesystem::current_path();; base = base.parent_path()) {
    if (common::path_exists((base / relative_path).string())) return true;
    if (base == base.root_path()) return false;
  }
}

}  // namespace

std::size_t remove_vanished_files(coding::api::CodingAPI& api, const std::string& agent,
                                  const ProjectFiles& project) {
  if (project.folders.empty()) return 0;
  std::vector<std::string> folders;
  for (const std::string& folder : project.folders) folders.push_back(common::absolute_normal_path(folder));
  // A relative stored path is relative to the working folder of whoever stored it (a server in
  // the project folder, say), which the record does not keep. It is judged only under walked
  // folders that are this run's working folder or lie below it (not from a subfolder walking
  // ".."), and taken for gone only when no folder from here up holds a file under it.
  const std::string working_folder = common::absolute_normal_path(".");
  std::vector<std::string> folders_for_relative;
  for (const std::string& folder : folders) {
    if (folder == working_folder || common::lies_under(folder, {working_folder})) {
      folders_for_relative.push_back(folder);
    }
  }
  // What the walk found exists: only the other stored paths are looked up on disk.
  const std::unordered_set<std::string_view> found(project.files.begin(), project.files.end());
  std::set<std::string> vanished;
  std::set<std::string> written;  // removing the path would remove them too
  {
    const auto records = api.store().load_records(agent);
    for (std::size_t i = 0; i < records->size(); ++i) {
      const coding::store::RecordSummary& record = records->summary(i);
      if (!record.path_key_ok || found.count(record.path_key) != 0) continue;
      const bool relative = !record.path_key.starts_with('/');
      if (!common::lies_under(common::absolute_normal_path(record.path_key), relative ? folders_for_relative : folders)) {
        continue;
      }
      if (relative ? exists_from_here_up(record.path_key) : common::path_exists(record.path_key)) {
        continue;
      }
      const bool by_path = coding::store::detail::written_by_path(*records->record(i));
      (by_path ? written : vanished).emplace(record.path_key);
    }
  }
  std::size_t removed = 0;
  for (const std::string& path : vanished) {
    if (written.count(path) == 0 && api.remove_index(agent, path)) ++removed;
  }
  return removed;
}

}  // namespace nurvex::host
