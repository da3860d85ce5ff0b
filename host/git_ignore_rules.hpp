#pragma once
// The ignore rules of the git repositories a walk of `nurvex index` enters, each repository
// opened once per walk. A work tree's paths are judged by its own repository alone (its
// .gitignore files, .git/info/exclude and core.excludesFile), as git judges them: a repository
// nested in another, or several side by side in one folder, each keep their own rules, and a
// file the repository tracks is never ignored. Whoever owns a repository, its rules apply:
// reading them runs nothing of the repository's. A work tree is the folder that holds its .git
// entry, as git takes it, also for a linked work tree moved or copied since it was made.
//
// The walk asks about each entry once, with what it knows of the folder the entry is in, as git
// does: a folder's .gitignore is read when the walk enters it, and an entry is matched against
// the patterns in force, not together with each folder above it.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/git_ignore_file.hpp"

struct git_index;
struct git_repository;

namespace nurvex::host {

class IgnoreRules;

// What a walk knows of one folder of a work tree: its .gitignore and those of the folders above
// it, and whether git ignores the folder itself (the walk enters such a folder only when it holds
// tracked files).
class FolderRules {
 public:
  FolderRules(const IgnoreRules& repository, std::shared_ptr<const FolderRules> parent,
              std::string relative, bool ignored);

  // The work tree's top folder.
  static std::shared_ptr<const FolderRules> top(const IgnoreRules& repository);
  // The rules inside the entry `name` of the folder `parent`, a folder the walk enters.
  static std::shared_ptr<const FolderRules> enter(const std::shared_ptr<const FolderRules>& parent,
                                                  std::string_view name);

  const IgnoreRules& repository() const { return repository_; }
  // Whether git ignores the folder itself (its rules match it or a folder above it).
  bool ignored() const { return ignored_; }
  bool is_top() const { return parent_ == nullptr; }

  // Whether git leaves out the entry `name` of this folder: a rule matches it, or this folder is
  // ignored, and it neither is nor holds a tracked file.
  bool ignores(std::string_view name, bool is_folder) const;

 private:
  std::string path_of(std::string_view name) const;
  // Whether the patterns in force match the entry, tracked files or not.
  bool rules_match(const std::string& path, std::string_view name, bool is_folder) const;

  const IgnoreRules& repository_;
  std::shared_ptr<const FolderRules> parent_;
  std::string relative_;  // from the top of the work tree, "" for the top itself
  bool ignored_;
  std::optional<GitIgnoreFile> own_;  // this folder's .gitignore, when it holds patterns
  const FolderRules* above_with_rules_ = nullptr;  // the nearest folder above with a .gitignore
};

// One repository's work tree and the rules that hold in all of it.
class IgnoreRules {
 public:
  // Warnings about rule files that cannot be read go to `warnings`.
  IgnoreRules(git_repository* repository, std::filesystem::path workdir,
              std::vector<std::string>& warnings);
  ~IgnoreRules();
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  // The canonical folder of the work tree.
  const std::filesystem::path& workdir() const { return workdir_; }
  const std::shared_ptr<const FolderRules>& top() const { return top_; }

  // The rules of a canonical folder of the work tree, from its top down; nullptr when the folder
  // lies outside it.
  std::shared_ptr<const FolderRules> at(const std::filesystem::path& folder) const;

 private:
  friend class FolderRules;

  // The patterns of an ignore file; nothing when it is missing, empty or cannot be read (then
  // with a warning). A .gitignore in the work tree is not read through a symbolic link, as git
  // does not.
  std::optional<GitIgnoreFile> read(const std::filesystem::path& file, std::string base,
                                    bool through_links) const;
  // Whether the path (relative to the top) is tracked or, for a folder, holds a tracked file.
  bool tracked(const std::string& relative, bool is_folder) const;
  // info/exclude, then core.excludesFile: what git asks after the .gitignore files.
  std::optional<bool> repository_verdict(const std::string& path, std::string_view name,
                                         bool is_folder) const;

  git_repository* repository_;
  std::filesystem::path workdir_;
  std::vector<std::string>& warnings_;
  bool ignore_case_ = false;
  std::optional<GitIgnoreFile> info_exclude_;
  std::optional<GitIgnoreFile> excludes_file_;
  std::shared_ptr<const FolderRules> top_;
  // The repository's index, read when an ignored path is first met (nullptr: none readable).
  mutable git_index* index_ = nullptr;
  mutable bool index_read_ = false;
};

class GitRepositories {
 public:
  // Warnings (a repository whose rules cannot be read) go to `warnings`.
  explicit GitRepositories(std::vector<std::string>& warnings);
  ~GitRepositories();
  GitRepositories(const GitRepositories&) = delete;
  GitRepositories& operator=(const GitRepositories&) = delete;

  // The rules of this canonical folder in the work tree that holds it (looked up from it
  // upwards); nullptr outside a work tree, or when its repository cannot be read (with a
  // warning).
  std::shared_ptr<const FolderRules> around(const std::filesystem::path& folder);
  // The rules inside a canonical folder that holds a ".git" entry: its own repository's top;
  // `enclosing` (the folder's rules in the repository around it) when that entry is no
  // repository, as git then takes the folder as an ordinary one; nullptr when it cannot be read
  // (with a warning).
  std::shared_ptr<const FolderRules> at_root(const std::filesystem::path& folder,
                                             std::shared_ptr<const FolderRules> enclosing);

 private:
  const IgnoreRules* open(const std::filesystem::path& folder, unsigned int flags, bool& found);
  // Warns when a ".git" entry in the folder, or (looking upwards) in a folder above it, exists
  // but cannot be read: libgit2, as git, then takes the folder for no repository.
  void warn_if_unreadable(const std::filesystem::path& folder, bool upwards);

  std::vector<std::string>& warnings_;
  std::map<std::filesystem::path, std::unique_ptr<IgnoreRules>> by_workdir_;
};

}  // namespace nurvex::host
