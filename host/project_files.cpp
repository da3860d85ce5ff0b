#include "host/project_files.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>

#include <git2.h>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "host/cli.hpp"

namespace nurvex::host {

namespace fs = std::filesystem;

namespace {

void init_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string last_git_error() {
  const git_error* error = git_error_last();
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// The ignore rules of the git work tree that holds a folder; none outside a work tree.
class IgnoreRules {
 public:
  IgnoreRules(const fs::path& folder, std::vector<std::string>& warnings) {
    init_libgit2();
    const int opened = git_repository_open_ext(&repository_, folder.c_str(), 0, nullptr);
    if (opened == GIT_ENOTFOUND) return;
    if (opened < 0) {
      warnings.push_back("cannot read the git ignore rules for " + in_quotes(folder.string()) + " (" +
                         last_git_error() + "); files they would ignore are indexed");
      repository_ = nullptr;
      return;
    }
    const char* workdir = git_repository_workdir(repository_);
    if (workdir == nullptr) return;  // a bare repository has no work tree to ignore files in
    std::error_code failed;
    workdir_ = fs::weakly_canonical(workdir, failed);
    if (failed) workdir_.clear();
  }
  ~IgnoreRules() { git_repository_free(repository_); }
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  // Whether git ignores the file or folder at this canonical path (a path inside an ignored
  // folder counts as ignored, as in git).
  bool ignores(const fs::path& path) const {
    if (repository_ == nullptr || workdir_.empty()) return false;
    const fs::path relative = path.lexically_relative(workdir_);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return false;
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, repository_, relative.c_str()) < 0) return false;
    return ignored == 1;
  }

  void disable() { workdir_.clear(); }

 private:
  git_repository* repository_ = nullptr;
  fs::path workdir_;
};

// Whether the file's first bytes hold a NUL. A file that cannot be opened is not called binary:
// indexing it then fails with the reason.
bool looks_binary(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string probe(BINARY_PROBE_BYTES, '\0');
  file.read(probe.data(), static_cast<std::streamsize>(probe.size()));
  probe.resize(static_cast<std::size_t>(file.gcount()));
  return probe.find('\0') != std::string::npos;
}

class Walk {
 public:
  Walk(ProjectFiles& found, const fs::path& coding_root) : found_(found) {
    std::error_code failed;
    coding_root_ = fs::weakly_canonical(coding_root, failed);
    if (failed) coding_root_ = fs::absolute(coding_root).lexically_normal();
  }

  void add_path(const std::string& given) {
    std::error_code failed;
    const fs::file_status status = fs::status(given, failed);
    if (failed || status.type() == fs::file_type::not_found) {
      throw InvalidInputError("no such file or folder: " + in_quotes(given));
    }
    const std::string shown = common::normalize_path(given);
    if (fs::is_directory(status)) {
      const fs::path canonical = fs::weakly_canonical(given, failed);
      if (failed) throw IoError("cannot resolve " + in_quotes(given) + ": " + failed.message());
      IgnoreRules rules(canonical, found_.warnings);
      // A folder named on purpose is indexed even when git ignores it.
      if (rules.ignores(canonical)) rules.disable();
      walk_folder(shown, canonical, rules);
    } else {
      add_file(shown, given, status);
    }
  }

 private:
  void walk_folder(const std::string& shown, const fs::path& canonical, const IgnoreRules& rules) {
    if (canonical == coding_root_) return;
    std::vector<fs::directory_entry> entries;
    std::error_code failed;
    for (fs::directory_iterator it(canonical, failed), end; !failed && it != end; it.increment(failed)) {
      entries.push_back(*it);
    }
    if (failed) {
      found_.skipped.push_back({shown, "cannot list the folder: " + failed.message()});
      return;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      const std::string path = shown == "." ? name : shown + "/" + name;
      const fs::file_status own = entry.symlink_status(failed);
      if (failed) {
        found_.skipped.push_back({path, "cannot be examined: " + failed.message()});
        continue;
      }
      if (fs::is_symlink(own)) {
        // Git keeps a link as a link; following it could index a file twice or loop.
        found_.skipped.push_back({path, "symbolic link"});
        continue;
      }
      if (fs::is_directory(own)) {
        if (name.front() == '.' || entry.path() == coding_root_ || rules.ignores(entry.path())) continue;
        walk_folder(path, entry.path(), rules);
      } else if (!rules.ignores(entry.path())) {
        add_file(path, entry.path(), own);
      }
    }
  }

  // `path` is the name the file is indexed under, `real` where it lies.
  void add_file(const std::string& path, const fs::path& real, const fs::file_status& status) {
    if (!fs::is_regular_file(status)) {
      found_.skipped.push_back({path, "not a regular file"});
      return;
    }
    std::error_code unknown;
    const std::uintmax_t size = fs::file_size(real, unknown);
    const std::size_t limit = common::max_source_bytes();
    if (!unknown && size > limit) {
      found_.skipped.push_back({path, "larger than the limit of " + std::to_string(limit) + " bytes (" +
                                          std::to_string(size) + " bytes)"});
      return;
    }
    if (looks_binary(real)) {
      found_.skipped.push_back({path, "binary file"});
      return;
    }
    found_.files.push_back(path);
  }

  ProjectFiles& found_;
  fs::path coding_root_;
};

}  // namespace

ProjectFiles find_project_files(const std::vector<std::string>& paths, const fs::path& coding_root) {
  ProjectFiles found;
  Walk walk(found, coding_root);
  for (const auto& path : paths) walk.add_path(path);
  return found;
}

}  // namespace nurvex::host
