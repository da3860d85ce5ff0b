#pragma once
// The git program, for tests that compare with what git itself says: found on PATH, run without
// the system's or the user's configuration (its home is a folder the test gives) and trusting
// every repository, whoever owns it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.hpp"

namespace nurvex::tests::support {

inline std::string git_program() {
  const char* path = ::getenv("PATH");
  std::string_view folders = path == nullptr ? "/usr/bin:/bin" : path;
  while (!folders.empty()) {
    const std::size_t end = folders.find(':');
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, end)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    folders.remove_prefix(end == std::string_view::npos ? folders.size() : end + 1);
  }
  throw std::runtime_error("git is not on PATH");
}

// The environment that keeps git (and libgit2 in the program under test) away from the user's
// and the system's configuration.
inline std::map<std::string, std::optional<std::string>> git_environment(
    const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "Test"},
          {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
          {"GIT_COMMITTER_NAME", "Test"},
          {"GIT_COMMITTER_EMAIL", "test@example.invalid"}};
}

// Runs git in the folder; throws when it fails.
inline std::string run_git(const std::filesystem::path& folder, const std::filesystem::path& home,
                           std::vector<std::string> args) {
  ProgramRun run;
  run.working_dir = folder;
  run.args = {"-c", "safe.directory=*"};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = git_environment(home);
  const ProgramResult result = run_program(git_program(), run);
  if (result.exit_code != 0) {
    std::string shown;
    for (const auto& arg : args) shown += " " + arg;
    throw std::runtime_error("git" + shown + " failed in " + folder.string() + ": " + result.err);
  }
  return result.out;
}

// What `git status --ignored` lists, every file on its own: untracked and ignored paths, relative
// to the work tree.
struct GitStatus {
  std::set<std::string> untracked;
  std::set<std::string> ignored;
};

inline GitStatus git_status(const std::filesystem::path& work_tree,
                            const std::filesystem::path& home) {
  const std::string out =
      run_git(work_tree, home, {"status", "--porcelain", "--ignored", "-uall", "-z"});
  GitStatus status;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\0', start);
    const std::string entry = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    if (entry.size() < 4) continue;
    if (entry.starts_with("?? ")) status.untracked.insert(entry.substr(3));
    if (entry.starts_with("!! ")) status.ignored.insert(entry.substr(3));
  }
  return status;
}

}  // namespace nurvex::tests::support
