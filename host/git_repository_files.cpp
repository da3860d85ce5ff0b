#include "host/git_repository_files.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"

namespace nurvex::host {

namespace fs = std::filesystem;

namespace {

// libgit2 follows includes no deeper than this.
constexpr int MAX_INCLUDE_DEPTH = 10;

// Something is there (links followed, as libgit2 follows them) and it is no regular file.
bool blocks(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The text of a small file of the repository (a .git file, commondir), trimmed; empty when it
// is no regular file or cannot be read.
std::string file_text(const fs::path& file) {
  const common::ReadResult read = common::read_regular_file(file);
  return read.bytes ? std::string(trimmed(*read.bytes)) : std::string();
}

// The values of `path` in the [include] and [includeIf "..."] sections of a config file's text.
std::vector<std::string> included_paths(std::string_view text) {
  std::vector<std::string> paths;
  bool including = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with('[')) {
      const std::string section = common::to_lower(
          std::string(trimmed(line.substr(1, line.find_first_of(" \t\".]", 1) - 1))));
      including = section == "include" || section == "includeif";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!including || equals == std::string_view::npos ||
        common::to_lower(std::string(trimmed(line.substr(0, equals)))) != "path") {
      continue;
    }
    std::string_view value = trimmed(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"') {
      value = value.substr(1, value.find('"', 1) - 1);
    } else {
      value = trimmed(value.substr(0, value.find_first_of("#;")));
    }
    if (!value.empty()) paths.emplace_back(value);
  }
  return paths;
}

// Where an include points: "~/" from the home folder, a relative path from the including file's
// folder.
fs::path include_target(const fs::path& including, const std::string& path) {
  if (path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "") / path.substr(2);
  }
  const fs::path target(path);
  return target.is_absolute() ? target : including.parent_path() / target;
}

// The config file and every file it includes, in turn; the first that blocks.
std::optional<fs::path> blocking_config_file(const fs::path& config) {
  std::vector<std::pair<fs::path, int>> pending{{config, 0}};
  std::set<fs::path> seen;
  while (!pending.empty()) {
    const auto [file, depth] = pending.back();
    pending.pop_back();
    if (!seen.insert(file).second) continue;
    if (blocks(file)) return file;
    const common::ReadResult read = common::read_regular_file(file);
    if (!read.bytes || depth >= MAX_INCLUDE_DEPTH) continue;
    for (const std::string& path : included_paths(*read.bytes)) {
      pending.emplace_back(include_target(file, path), depth + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> blocking_git_file(const fs::path& work_tree) {
  const fs::path entry = work_tree / ".git";
  struct stat info {};
  if (::stat(entry.c_str(), &info) != 0) return std::nullopt;
  fs::path git_folder = entry;
  if (S_ISREG(info.st_mode)) {
    // A linked work tree's .git file: "gitdir: PATH".
    const std::string text = file_text(entry);
    if (!text.starts_with("gitdir:")) return std::nullopt;
    const fs::path named(std::string(trimmed(std::string_view(text).substr(7))));
    git_folder = named.is_absolute() ? named : work_tree / named;
  } else if (!S_ISDIR(info.st_mode)) {
    return std::nullopt;  // libgit2 takes it for no repository without reading it
  }
  fs::path common_folder = git_folder;
  if (const std::string common_dir = file_text(git_folder / "commondir"); !common_dir.empty()) {
    const fs::path named(common_dir);
    common_folder = named.is_absolute() ? named : git_folder / named;
  }
  for (const fs::path& config : {common_folder / "config", git_folder / "config.worktree"}) {
    if (auto blocking = blocking_config_file(config)) return blocking;
  }
  for (const fs::path& file : {git_folder / "HEAD", git_folder / "index"}) {
    if (blocks(file)) return file;
  }
  return std::nullopt;
}

}  // namespace nurvex::host
