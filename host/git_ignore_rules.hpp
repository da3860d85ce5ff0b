#pragma once
// The ignore rules of the git repositories a walk of `nurvex index` enters, each repository
// opened once per walk. A work tree's paths are judged by its own repository alone (its
// .gitignore files, .git/info/exclude and core.excludesFile), as git judges them: a repository
// nested in another, or several side by side in one folder, each keep their own rules, and a
// file the repository tracks is never ignored.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct git_index;
struct git_repository;

namespace nurvex::host {

class IgnoreRules {
 public:
  IgnoreRules(git_repository* repository, std::filesystem::path workdir);
  ~IgnoreRules();
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  // The canonical folder of the work tree.
  const std::filesystem::path& workdir() const { return workdir_; }
  // Whether the repository ignores the file or folder at this canonical path of its work tree
  // (a path inside an ignored folder counts as ignored, as in git): its rules match it and it
  // neither is nor holds a tracked file.
  bool ignores(const std::filesystem::path& path) const;
  // Whether its rules match the path, tracked files or not.
  bool matches(const std::filesystem::path& path) const;

 private:
  // The path relative to the work tree; empty when it lies outside or is the work tree itself.
  std::filesystem::path relative(const std::filesystem::path& path) const;
  bool matches_relative(const std::filesystem::path& relative) const;
  bool tracked(const std::filesystem::path& relative) const;

  git_repository* repository_;
  std::filesystem::path workdir_;
  // The repository's index, read when an ignored path is first met (nullptr: none readable).
  mutable git_index* index_ = nullptr;
  mutable bool index_read_ = false;
};

class GitRepositories {
 public:
  // Cannot-read warnings go to `warnings`.
  explicit GitRepositories(std::vector<std::string>& warnings);
  ~GitRepositories();
  GitRepositories(const GitRepositories&) = delete;
  GitRepositories& operator=(const GitRepositories&) = delete;

  // The rules of the work tree that holds this canonical folder (looked up from it upwards);
  // nullptr outside a work tree, or when its repository cannot be read (with a warning).
  const IgnoreRules* around(const std::filesystem::path& folder);
  // The rules inside a canonical folder that holds a ".git" entry: its own repository's;
  // `enclosing` when that entry is no repository (git then takes the folder as an ordinary one);
  // nullptr when it cannot be read (with a warning).
  const IgnoreRules* at_root(const std::filesystem::path& folder, const IgnoreRules* enclosing);

 private:
  const IgnoreRules* open(const std::filesystem::path& folder, unsigned int flags,
                          const IgnoreRules* not_found);

  std::vector<std::string>& warnings_;
  std::map<std::filesystem::path, std::unique_ptr<IgnoreRules>> by_workdir_;
};

}  // namespace nurvex::host
