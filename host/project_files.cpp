#include "host/project_files.hpp"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "coding/api/source_path.hpp"
#include "common/errors.hpp"
#include "common/file_identity.hpp"
#include "common/files.hpp"
#include "common/no_follow.hpp"
#include "common/parallel_for.hpp"
#include "common/paths.hpp"
#include "common/store_folders.hpp"
#include "common/text.hpp"
#include "host/cli.hpp"
#include "host/git_ignore_rules.hpp"
#include "host/known_files.hpp"

namespace nurvex::host {

namespace fs = std::filesystem;

namespace {

// The checks of a file that read it (its size, its first bytes): whether it is left out, and why.
// What `known` holds of the file as it is now spares reading it; what was read is learned.
std::optional<SkippedFile> file_skip(const std::string& path, const fs::path& real, KnownFiles* known) {
  const std::optional<common::FileIdentity> identity = common::regular_file_identity(real);
  std::error_code unknown;
  if (!identity) {
    // Gone since it was listed, or out of reach.
    static_cast<void>(fs::symlink_status(real, unknown));
    if (unknown) return SkippedFile{path, SkipKind::Unreadable, "cannot be examined: " + unknown.message()};
  }
  const std::uintmax_t size =
      identity ? static_cast<std::uintmax_t>(identity->size) : fs::file_size(real, unknown);
  const std::size_t limit = common::max_source_bytes();
  if (!unknown && size > limit) {
    return SkippedFile{path, SkipKind::TooLarge,
                       "larger than the limit of " + std::to_string(limit) + " bytes (" +
                           std::to_string(size) + " bytes)"};
  }
  const std::optional<KnownFile> earlier =
      known != nullptr && identity ? known->earlier(path, *identity) : std::nullopt;
  bool binary = false;
  if (earlier) {
    binary = earlier->binary;
    known->learn(path, {*identity, binary, binary ? "" : earlier->content_hash});
  } else {
    // Opened as the tools open it: a file or folder swapped for a link since the listing is not
    // read, and what is learned is the file that was read.
    if (known != nullptr && identity) known->before_reading(path, *identity);
    const coding::api::detail::SourceFile source =
        coding::api::detail::open_source_file(path, coding::api::SourceReads::AnyFolder);
    binary = looks_binary(source.file);
    if (known != nullptr && source.file.is_open()) {
      known->learn(path, {common::stat_identity(source.file.info), binary, ""});
    }
  }
  if (binary) return SkippedFile{path, SkipKind::Binary, "binary file"};
  return std::nullopt;
}

// What is at a path given to walk; InvalidInputError when nothing is.
fs::file_status path_status(const std::string& given) {
  std::error_code failed;
  const fs::file_status status = fs::status(given, failed);
  if (failed || status.type() == fs::file_type::not_found) {
    throw InvalidInputError("no such file or folder: " + in_quotes(given));
  }
  return status;
}

class Walk {
 public:
  Walk(ProjectFiles& found, const fs::path& coding_root, KnownFiles* known)
      : found_(found), known_(known), repositories_(found.warnings) {
    std::error_code failed;
    coding_root_ = fs::weakly_canonical(coding_root, failed);
    if (failed) coding_root_ = fs::absolute(coding_root).lexically_normal();
    working_folder_ = fs::current_path(failed).native();
  }

  void add_path(const std::string& given) {
    std::error_code failed;
    const fs::file_status status = path_status(given);
    const std::string shown = common::normalize_path(given);
    if (!common::is_valid_utf8(shown)) {
      skip_name(shown);
    } else if (fs::is_directory(status)) {
      const fs::path canonical = fs::weakly_canonical(given, failed);
      if (failed) throw IoError("cannot resolve " + in_quotes(given) + ": " + failed.message());
      std::shared_ptr<const FolderRules> rules = repositories_.around(canonical);
      // A folder named on purpose is indexed even when git ignores it.
      if (rules != nullptr && rules->ignored()) rules = nullptr;
      found_.folders.push_back(shown);
      walk_folder(shown, canonical, rules);
    } else {
      add_file(shown, given, fs::is_regular_file(status));
    }
  }

  // Reads the regular files met (their size, their first bytes) on several threads: a large
  // project holds tens of thousands. Then the files and those left out go to `found` in the
  // order the walk met them.
  void finish() {
    common::parallel_for(met_.size(), 64, [&](std::size_t begin, std::size_t end) {
      for (std::size_t n = begin; n < end; ++n) {
        Met& met = met_[n];
        if (!met.skipped) met.skipped = file_skip(met.path, met.real, known_);
      }
    });
    for (Met& met : met_) {
      if (met.skipped) {
        found_.skipped.push_back(std::move(*met.skipped));
      } else {
        found_.files.push_back(std::move(met.path));
      }
    }
    met_.clear();
  }

 private:
  // A name that is not UTF-8 cannot be stored as it is, and under a replaced one no tool could
  // find the file again: left out with its reason (a folder once, for all it holds).
  void skip_name(const std::string& path) { skip({path, SkipKind::NameNotUtf8, "name not UTF-8"}); }
  void skip(SkippedFile skipped) { met_.push_back({skipped.path, {}, std::move(skipped)}); }

  // `rules` are those of the folder in the repository around it (nullptr: none apply).
  void walk_folder(const std::string& shown, const fs::path& canonical,
                   std::shared_ptr<const FolderRules> rules) {
    if (canonical == coding_root_) return;
    int error = 0;
    // The folder was met as a folder, and nothing on its way is a link: opened so that one swapped
    // in since is not followed.
    common::FileDescriptor folder(common::open_without_links(
        AT_FDCWD, beneath_working_folder(canonical), O_RDONLY | O_DIRECTORY));
    std::vector<common::FolderEntry> entries;
    if (folder.get() < 0) {
      error = errno;
    } else {
      entries = common::folder_entries(std::move(folder), error);
    }
    if (error != 0) {
      skip({shown, SkipKind::Unreadable,
            "cannot list the folder: " + std::generic_category().message(error)});
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    const bool holds_git = std::any_of(entries.begin(), entries.end(),
                                       [](const auto& entry) { return entry.name == ".git"; });
    // From a repository's top folder down, its own rules hold, not those of one around it.
    if (holds_git) rules = repositories_.at_root(canonical, rules);
    const auto ignored = [&rules](const std::string& name, bool is_folder) {
      return rules != nullptr && rules->ignores(name, is_folder);
    };
    for (const auto& entry : entries) {
      const std::string& name = entry.name;
      if (name == ".git") continue;  // the repository itself (a folder, or a file naming it)
      const std::string path = shown == "." ? name : shown + "/" + name;
      // The type the listing gave (a file system that gives none is asked): no call per entry.
      const fs::path inner = canonical / name;
      const bool link = entry.kind == common::FolderEntry::Kind::Link;
      const bool is_folder = entry.kind == common::FolderEntry::Kind::Folder;
      const bool regular = entry.kind == common::FolderEntry::Kind::File;
      if (link) {
        // Git keeps a link as a link; following it could index a file twice or loop.
        skip({path, SkipKind::SymbolicLink, "symbolic link"});
        continue;
      }
      if (is_folder && (name.front() == '.' || inner == coding_root_)) continue;
      if (ignored(name, is_folder)) continue;
      if (!common::is_valid_utf8(name)) {
        skip_name(path);
      } else if (is_folder) {
        walk_folder(path, inner, rules == nullptr ? nullptr : FolderRules::enter(rules, name));
      } else {
        add_file(path, inner, regular);
      }
    }
  }

  // `path` is the name the file is indexed under, `real` where it lies; it is read by finish.
  void add_file(const std::string& path, const fs::path& real, bool regular) {
    if (!regular) {
      skip({path, SkipKind::NotRegularFile, "not a regular file"});
      return;
    }
    met_.push_back({path, real, std::nullopt});
  }

  // A file or folder met, in walk order: left out already, or a regular file still to be read.
  struct Met {
    std::string path;
    fs::path real;
    std::optional<SkippedFile> skipped;
  };

  // A canonical folder as open_without_links takes it: below the working folder from it, else
  // whole.
  fs::path beneath_working_folder(const fs::path& canonical) const {
    const std::string& folder = canonical.native();
    if (working_folder_.empty()) return canonical;  // the working folder could not be told
    if (working_folder_ == "/" && folder.size() > 1) return folder.substr(1);
    if (folder == working_folder_) return ".";
    if (folder.size() > working_folder_.size() && folder.starts_with(working_folder_) &&
        folder[working_folder_.size()] == '/') {
      return folder.substr(working_folder_.size() + 1);
    }
    return canonical;
  }

  ProjectFiles& found_;
  KnownFiles* known_;
  std::vector<Met> met_;
  GitRepositories repositories_;
  fs::path coding_root_;
  std::string working_folder_;  // as getcwd names it: no link in it
};

}  // namespace

bool looks_binary(const common::OpenedFile& file) {
  const std::optional<std::string> probe = common::read_opened_file_start(file, BINARY_PROBE_BYTES);
  return probe && probe->find('\0') != std::string::npos;
}

const char* skip_kind_name(SkipKind kind) {
  switch (kind) {
    case SkipKind::Binary: return "binary";
    case SkipKind::TooLarge: return "too large";
    case SkipKind::SymbolicLink: return "symbolic link";
    case SkipKind::NotRegularFile: return "not a regular file";
    case SkipKind::Unreadable: return "unreadable";
    case SkipKind::NameNotUtf8: return "name not UTF-8";
  }
  return "unknown";
}

void require_project_paths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) path_status(path);
}

ProjectFiles find_project_files(const std::vector<std::string>& paths, const fs::path& coding_root,
                                KnownFiles* known) {
  ProjectFiles found;
  Walk walk(found, coding_root, known);
  for (const auto& path : paths) walk.add_path(path);
  walk.finish();
  return found;
}

}  // namespace nurvex::host
