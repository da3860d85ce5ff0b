#include "host/git_ignore_rules.hpp"

#include <mutex>

#include <git2.h>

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

}  // namespace

IgnoreRules::IgnoreRules(git_repository* repository, fs::path workdir)
    : repository_(repository), workdir_(std::move(workdir)) {}

IgnoreRules::~IgnoreRules() {
  git_index_free(index_);
  git_repository_free(repository_);
}

fs::path IgnoreRules::relative(const fs::path& path) const {
  fs::path relative = path.lexically_relative(workdir_);
  if (relative == "." || (!relative.empty() && *relative.begin() == "..")) return {};
  return relative;
}

bool IgnoreRules::matches_relative(const fs::path& relative) const {
  int ignored = 0;
  if (relative.empty()) return false;
  if (git_ignore_path_is_ignored(&ignored, repository_, relative.c_str()) < 0) return false;
  return ignored == 1;
}

bool IgnoreRules::matches(const fs::path& path) const { return matches_relative(relative(path)); }

bool IgnoreRules::ignores(const fs::path& path) const {
  const fs::path inside = relative(path);
  // Git keeps tracking a file added before a rule ignored it, or added on purpose.
  return matches_relative(inside) && !tracked(inside);
}

bool IgnoreRules::tracked(const fs::path& relative) const {
  if (!index_read_) {
    index_read_ = true;
    if (git_repository_index(&index_, repository_) < 0) index_ = nullptr;
  }
  if (index_ == nullptr) return false;
  if (git_index_get_bypath(index_, relative.c_str(), 0) != nullptr) return true;
  std::size_t position = 0;
  return git_index_find_prefix(&position, index_, (relative.string() + "/").c_str()) == 0;
}

GitRepositories::GitRepositories(std::vector<std::string>& warnings) : warnings_(warnings) {
  init_libgit2();
}

GitRepositories::~GitRepositories() = default;

const IgnoreRules* GitRepositories::around(const fs::path& folder) {
  return open(folder, 0, nullptr);
}

const IgnoreRules* GitRepositories::at_root(const fs::path& folder, const IgnoreRules* enclosing) {
  if (enclosing != nullptr && enclosing->workdir() == folder) return enclosing;
  if (const auto known = by_workdir_.find(folder); known != by_workdir_.end()) {
    return known->second.get();
  }
  return open(folder, GIT_REPOSITORY_OPEN_NO_SEARCH, enclosing);
}

const IgnoreRules* GitRepositories::open(const fs::path& folder, unsigned int flags,
                                         const IgnoreRules* not_found) {
  git_repository* opened = nullptr;
  const int result = git_repository_open_ext(&opened, folder.c_str(), flags, nullptr);
  if (result == GIT_ENOTFOUND) return not_found;
  std::unique_ptr<git_repository, void (*)(git_repository*)> repository(opened,
                                                                        git_repository_free);
  if (result < 0) {
    warnings_.push_back("cannot read the git ignore rules for " + in_quotes(folder.string()) +
                        " (" + last_git_error() + "); files they would ignore are indexed");
    return nullptr;
  }
  const char* workdir = git_repository_workdir(repository.get());
  if (workdir == nullptr) return nullptr;  // a bare repository has no work tree to ignore files in
  std::error_code failed;
  fs::path canonical = fs::weakly_canonical(fs::path(workdir).lexically_normal(), failed);
  if (failed) return nullptr;
  if (!canonical.has_filename()) canonical = canonical.parent_path();  // no trailing separator
  auto& rules = by_workdir_[canonical];
  if (!rules) rules = std::make_unique<IgnoreRules>(repository.release(), canonical);
  return rules.get();
}

}  // namespace nurvex::host
