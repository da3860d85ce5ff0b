#include "host/git_ignore_rules.hpp"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "common/files.hpp"
#include "host/cli.hpp"
#include "host/git_repository_files.hpp"

namespace nurvex::host {

namespace fs = std::filesystem;

namespace {

void init_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // The owner check guards against running a repository's configured programs; reading its
    // ignore rules runs none, and a checkout of another user (root in a container over the
    // host user's files) must keep its rules.
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
  });
}

std::string last_git_error() {
  const git_error* error = git_error_last();
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

std::string joined(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

// Says once that the rules of a repository (a folder) or in a rule file cannot be read.
void warn_cannot_read(std::vector<std::string>& warnings, const fs::path& what,
                      std::string_view reason) {
  std::error_code unknown;  // a path too long to look at is taken for a rule file
  std::string warning = "cannot read the git ignore rules " +
                        std::string(fs::is_directory(what, unknown) ? "for " : "in ") +
                        in_quotes(what.string()) + " (" + common::printable(reason) +
                        "); files they would ignore are indexed";
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
    warnings.push_back(std::move(warning));
  }
}

// The folder holding a repository that libgit2 would wait on for ever (a FIFO among the files
// it reads), and that file: in `folder` alone, or (searching) in it and every folder above it,
// which libgit2's search may reach.
std::optional<std::pair<fs::path, fs::path>> blocking_repository(const fs::path& folder,
                                                                 bool search) {
  for (fs::path at = folder;; at = at.parent_path()) {
    if (auto blocking = blocking_git_file(at)) return std::pair{at, *blocking};
    if (!search || at == at.parent_path()) return std::nullopt;
  }
}

// The folder holding the ".git" entry that opens the repository libgit2 found from `folder`
// upwards (the first that opens, as its own search takes).
fs::path holder_of_git_entry(const fs::path& folder) {
  for (fs::path at = folder;; at = at.parent_path()) {
    std::error_code failed;
    if (fs::exists(fs::symlink_status(at / ".git", failed)) && !blocking_git_file(at)) {
      git_repository* repository = nullptr;
      if (git_repository_open_ext(&repository, at.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                  nullptr) == 0) {
        git_repository_free(repository);
        return at;
      }
    }
    if (at == at.parent_path()) return folder;
  }
}

}  // namespace

// --- FolderRules ----------------------------------------------------------------------------

FolderRules::FolderRules(const IgnoreRules& repository, std::shared_ptr<const FolderRules> parent,
                         std::string relative, bool ignored)
    : repository_(repository),
      parent_(std::move(parent)),
      relative_(std::move(relative)),
      ignored_(ignored) {
  // Nothing in an ignored folder is kept but tracked files: its own rules change nothing.
  if (!ignored_) {
    own_ = repository_.read(repository_.workdir() / relative_ / ".gitignore", relative_, false);
  }
  if (parent_ != nullptr) {
    above_with_rules_ = parent_->own_ ? parent_.get() : parent_->above_with_rules_;
  }
}

std::shared_ptr<const FolderRules> FolderRules::top(const IgnoreRules& repository) {
  return std::make_shared<const FolderRules>(repository, nullptr, "", false);
}

std::shared_ptr<const FolderRules> FolderRules::enter(
    const std::shared_ptr<const FolderRules>& parent, std::string_view name) {
  std::string path = parent->path_of(name);
  const bool ignored = parent->ignored_ || parent->rules_match(path, name, true);
  return std::make_shared<const FolderRules>(parent->repository_, parent, std::move(path), ignored);
}

std::string FolderRules::path_of(std::string_view name) const { return joined(relative_, name); }

bool FolderRules::ignores(std::string_view name, bool is_folder) const {
  const std::string path = path_of(name);
  if (!ignored_ && !rules_match(path, name, is_folder)) return false;
  // Git keeps tracking a file added before a rule ignored it, or added on purpose.
  return !repository_.tracked(path, is_folder);
}

bool FolderRules::rules_match(const std::string& path, std::string_view name,
                              bool is_folder) const {
  // The nearest .gitignore first: a deeper one overrides those above it.
  for (const FolderRules* folder = own_ ? this : above_with_rules_; folder != nullptr;
       folder = folder->above_with_rules_) {
    if (const auto verdict = folder->own_->verdict(path, name, is_folder)) return *verdict;
  }
  return repository_.repository_verdict(path, name, is_folder).value_or(false);
}

// --- IgnoreRules ----------------------------------------------------------------------------

IgnoreRules::IgnoreRules(git_repository* repository, fs::path workdir,
                         std::vector<std::string>& warnings)
    : repository_(repository), workdir_(std::move(workdir)), warnings_(warnings) {
  git_config* config = nullptr;
  if (git_repository_config_snapshot(&config, repository_) == 0) {
    int ignore_case = 0;
    if (git_config_get_bool(&ignore_case, config, "core.ignorecase") == 0) {
      ignore_case_ = ignore_case != 0;
    }
    git_buf path = GIT_BUF_INIT;
    if (git_config_get_path(&path, config, "core.excludesFile") == 0) {
      excludes_file_ = read(path.ptr, "", true);
    } else {
      // Not configured: "ignore" in git's folder of the user's configuration (XDG), as git.
      git_buf folders = GIT_BUF_INIT;
      if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, &folders) == 0 &&
          folders.ptr != nullptr) {
        for (const std::string& folder :
             common::split(folders.ptr, std::string(1, GIT_PATH_LIST_SEPARATOR))) {
          const fs::path file = fs::path(folder) / "ignore";
          std::error_code failed;
          if (folder.empty() || !fs::exists(file, failed)) continue;
          excludes_file_ = read(file, "", true);
          break;
        }
      }
      git_buf_dispose(&folders);
    }
    git_buf_dispose(&path);
    git_config_free(config);
  }
  git_buf info = GIT_BUF_INIT;
  if (git_repository_item_path(&info, repository_, GIT_REPOSITORY_ITEM_INFO) == 0) {
    info_exclude_ = read(fs::path(info.ptr) / "exclude", "", true);
  }
  git_buf_dispose(&info);
  top_ = FolderRules::top(*this);
}

IgnoreRules::~IgnoreRules() {
  git_index_free(index_);
  git_repository_free(repository_);
}

std::shared_ptr<const FolderRules> IgnoreRules::at(const fs::path& folder) const {
  const fs::path relative = folder.lexically_relative(workdir_);
  if (relative.empty() || *relative.begin() == "..") return nullptr;
  std::shared_ptr<const FolderRules> rules = top_;
  for (const fs::path& part : relative) {
    if (part != ".") rules = FolderRules::enter(rules, part.native());
  }
  return rules;
}

std::optional<GitIgnoreFile> IgnoreRules::read(const fs::path& file, std::string base,
                                               bool through_links) const {
  const common::ReadResult text = common::read_regular_file(
      file, through_links ? common::FinalLink::Follow : common::FinalLink::Refuse);
  if (!text.bytes) {
    // A missing file holds no rules, nor does what is no regular file (git's own reader would
    // wait for ever on a FIFO).
    if (text.failure == common::ReadFailure::Unreadable && text.error != 0) {
      warn_cannot_read(warnings_, file, std::strerror(text.error));
    }
    return std::nullopt;
  }
  GitIgnoreFile rules(*text.bytes, std::move(base), ignore_case_);
  if (rules.empty()) return std::nullopt;
  return rules;
}

std::optional<bool> IgnoreRules::repository_verdict(const std::string& path, std::string_view name,
                                                    bool is_folder) const {
  for (const auto* rules : {&info_exclude_, &excludes_file_}) {
    if (!*rules) continue;
    if (const auto verdict = (*rules)->verdict(path, name, is_folder)) return verdict;
  }
  return std::nullopt;
}

bool IgnoreRules::tracked(const std::string& relative, bool is_folder) const {
  if (!index_read_) {
    index_read_ = true;
    if (git_repository_index(&index_, repository_) < 0) index_ = nullptr;
  }
  if (index_ == nullptr) return false;
  if (!is_folder) return git_index_get_bypath(index_, relative.c_str(), 0) != nullptr;
  std::size_t position = 0;
  return git_index_find_prefix(&position, index_, (relative + "/").c_str()) == 0;
}

// --- GitRepositories ------------------------------------------------------------------------

GitRepositories::GitRepositories(std::vector<std::string>& warnings) : warnings_(warnings) {
  init_libgit2();
}

GitRepositories::~GitRepositories() = default;

std::shared_ptr<const FolderRules> GitRepositories::around(const fs::path& folder) {
  bool found = false;
  const IgnoreRules* rules = open(folder, 0, found);
  if (!found) warn_if_unreadable(folder, true);
  return rules == nullptr ? nullptr : rules->at(folder);
}

std::shared_ptr<const FolderRules> GitRepositories::at_root(
    const fs::path& folder, std::shared_ptr<const FolderRules> enclosing) {
  if (enclosing != nullptr && enclosing->is_top() && enclosing->repository().workdir() == folder) {
    return enclosing;
  }
  if (const auto known = by_workdir_.find(folder); known != by_workdir_.end())
    return known->second->top();
  bool found = false;
  const IgnoreRules* rules = open(folder, GIT_REPOSITORY_OPEN_NO_SEARCH, found);
  if (!found) {
    warn_if_unreadable(folder, false);
    return enclosing;
  }
  return rules == nullptr ? nullptr : rules->top();
}

const IgnoreRules* GitRepositories::open(const fs::path& folder, unsigned int flags, bool& found) {
  // libgit2 would wait for ever on a FIFO among the files it reads: such a repository's rules
  // are not read, as git, which waits too, could not read them either.
  if (const auto blocking =
          blocking_repository(folder, (flags & GIT_REPOSITORY_OPEN_NO_SEARCH) == 0)) {
    found = true;
    warn_cannot_read(warnings_, blocking->first,
                     in_quotes(blocking->second.string()) + " is not a regular file");
    return nullptr;
  }
  git_repository* opened = nullptr;
  const int result = git_repository_open_ext(&opened, folder.c_str(), flags, nullptr);
  found = result != GIT_ENOTFOUND;
  if (!found) return nullptr;
  std::unique_ptr<git_repository, void (*)(git_repository*)> repository(opened,
                                                                        git_repository_free);
  if (result < 0) {
    warn_cannot_read(warnings_, folder, last_git_error());
    return nullptr;
  }
  const char* workdir = git_repository_workdir(repository.get());
  if (workdir == nullptr) return nullptr;  // a bare repository has no work tree to ignore files in
  fs::path tree = fs::path(workdir).lexically_normal();
  // A linked work tree's repository remembers where it was made; git takes the folder holding
  // its .git file, where a moved or copied one now is.
  if (git_repository_is_worktree(repository.get())) {
    tree = (flags & GIT_REPOSITORY_OPEN_NO_SEARCH) != 0 ? folder : holder_of_git_entry(folder);
  }
  std::error_code failed;
  fs::path canonical = fs::weakly_canonical(tree, failed);
  if (failed) return nullptr;
  if (!canonical.has_filename()) canonical = canonical.parent_path();  // no trailing separator
  auto& rules = by_workdir_[canonical];
  if (!rules) rules = std::make_unique<IgnoreRules>(repository.release(), canonical, warnings_);
  return rules.get();
}

void GitRepositories::warn_if_unreadable(const fs::path& folder, bool upwards) {
  for (fs::path at = folder;; at = at.parent_path()) {
    const fs::path entry = at / ".git";
    std::error_code failed;
    const fs::file_status status = fs::symlink_status(entry, failed);
    if (!failed && fs::exists(status)) {
      if (fs::is_directory(status)) {
        [[maybe_unused]] const fs::directory_iterator listing(entry, failed);
      } else if (const common::ReadResult read = common::read_regular_file(entry);
                 !read.bytes && read.error != 0) {
        failed = std::error_code(read.error, std::generic_category());
      }
      if (failed) {
        warn_cannot_read(warnings_, at, failed.message());
        return;
      }
    }
    if (!upwards || at == at.parent_path()) return;
  }
}

}  // namespace nurvex::host
