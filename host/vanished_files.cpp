#include "host/vanished_files.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "coding/store/file_records.hpp"
#include "common/absolute_path.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/store_folders.hpp"

namespace nurvex::host {

namespace {

namespace fs = std::filesystem;

// Whether a path names a file by the exact names its folders list. On a volume that folds case
// (exFAT, FAT) "cmd.py" still opens after `mv cmd.py Cmd.py`, but its folder no longer lists it.
class ExactNames {
 public:
  // Whether `relative` (its "." and ".." parts taken lexically) names something from `base`.
  bool exist(const fs::path& base, const fs::path& relative) {
    if (!common::path_exists((base / relative).string())) return false;
    fs::path folder = base;
    for (const fs::path& part : relative) {
      if (part == ".") continue;
      if (part == "..") {
        folder = folder.parent_path();
        continue;
      }
      if (!lists(folder, part.string())) return false;
      folder /= part;
    }
    return true;
  }

 private:
  bool lists(const fs::path& folder, const std::string& name) {
    auto listed = listings_.find(folder.string());
    if (listed == listings_.end()) {
      std::optional<std::set<std::string>> names;
      try {
        names.emplace();
        for (const common::FolderEntry& entry : common::list_folder(folder)) {
          names->insert(entry.name);
        }
      } catch (const IoError&) {
        names.reset();  // a folder that cannot be listed: the file is taken to be there
      }
      listed = listings_.emplace(folder.string(), std::move(names)).first;
    }
    return !listed->second || listed->second->count(name) != 0;
  }

  std::map<std::string, std::optional<std::set<std::string>>> listings_;
};

// Whether the relative path names a file from the working folder or from a folder above it, up
// to `top`: one of them may be the folder it was stored from.
bool exists_from_here_up(std::string_view relative_path, const std::string& working_folder,
                         const std::string& top, ExactNames& names) {
  for (fs::path base = working_folder;; base = base.parent_path()) {
    if (names.exist(base, relative_path)) return true;
    if (base.string() == top || base == base.root_path()) return false;
  }
}

// Whether the absolute path names a file, by exact names below the walked folder it lies under.
bool exists_under_walked(std::string_view path, const std::vector<std::string>& walked,
                         ExactNames& names) {
  const std::string normal = common::absolute_normal_path(path);
  for (const std::string& folder : walked) {
    if (common::lies_under(normal, {folder})) {
      return names.exist(folder, fs::path(normal).lexically_relative(folder));
    }
  }
  return common::path_exists(path);
}

}  // namespace

std::size_t remove_vanished_files(coding::api::CodingAPI& api, const std::string& agent,
                                  const ProjectFiles& project, const fs::path& coding_root) {
  if (project.folders.empty()) return 0;
  std::vector<std::string> folders;
  for (const std::string& folder : project.folders) folders.push_back(common::absolute_normal_path(folder));
  // A relative stored path is relative to the working folder of whoever stored it (a server in
  // the project folder, say), which the record does not keep. It is judged only under walked
  // folders that are this run's working folder or lie below it (not from a subfolder walking
  // ".."), and taken for gone only when no folder from here up to the store's holds a file
  // under it. The store's folder is the one holding the coding root, when that is here or
  // above: a nested project's own store is not held back by the project around it.
  const std::string working_folder = common::absolute_normal_path(".");
  const std::string holder =
      fs::path(common::absolute_normal_path(coding_root.string())).parent_path().string();
  const std::string top =
      holder == working_folder || common::lies_under(working_folder, {holder}) ? holder : "/";
  ExactNames names;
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
      if (relative ? exists_from_here_up(record.path_key, working_folder, top, names)
                   : exists_under_walked(record.path_key, folders, names)) {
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
