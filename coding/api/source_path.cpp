#include "coding/api/source_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/absolute_path.hpp"
#include "common/no_follow.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace nurvex::coding::api::detail {

namespace {

namespace fs = std::filesystem;

// The mount points of the kernel's virtual file systems.
constexpr const char* VIRTUAL_FILE_SYSTEMS[] = {"/proc", "/sys", "/dev"};

// Whether the path is the folder or lies below it, compared part by part.
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto part = path.begin();
  for (const fs::path& folder_part : folder) {
    if (folder_part.empty()) continue;  // a trailing separator
    if (part == path.end() || *part != folder_part) return false;
    ++part;
  }
  return true;
}

bool in_virtual_file_system(const fs::path& path) {
  for (const char* root : VIRTUAL_FILE_SYSTEMS) {
    if (lies_within(path, root)) return true;
  }
  return false;
}

// Where a path that does not exist (a stored file deleted since) would lie: in its longest
// existing prefix, resolved, followed by the rest, made of plain names. Its freshness is then
// told ("missing") where the file would be read. Leaves `error` set when it cannot be told.
fs::path resolved_absent(const fs::path& written, const fs::path& existing,
                         std::error_code& error) {
  const fs::path rest = written.lexically_relative(existing);
  for (const fs::path& part : rest) {
    if (part == "..") return {};  // a normalised path holds none after a missing part
  }
  fs::path resolved = fs::canonical(existing, error);
  if (error) return {};
  return resolved / rest;
}

}  // namespace

std::string source_file_path(std::string_view file_path) {
  return common::normalize_path(file_path);
}

namespace {

// What source_path_refusal finds of a path: why it may not be read, or where it leads.
struct Resolved {
  std::optional<std::string> refusal;
  fs::path working_folder;
  fs::path file;          // the path resolved, when it exists; empty otherwise
  std::error_code error;  // why it could not be resolved
};

constexpr const char* KERNEL_FILES =
    "files of the kernel's virtual file systems (/proc, /sys, /dev) are not read";

Resolved resolve_source_path(const std::string& written, SourceReads reads) {
  Resolved out;
  if (in_virtual_file_system(common::normalize_path(written))) {
    out.refusal = KERNEL_FILES;
    return out;
  }

  // Each prefix of the path as written is looked up as the kernel will when opening it (".."
  // after a link leaves the link's target), so every link the open would pass is seen.
  out.working_folder = fs::canonical(fs::current_path());
  const fs::path& working_folder = out.working_folder;
  fs::path prefix;
  fs::path existing;    // the longest prefix that exists
  bool absent = false;  // a part of the path does not exist
  for (const fs::path& part : fs::path(written)) {
    prefix /= part;
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) {  // nothing further to follow
      absent = errno == ENOENT;
      break;
    }
    existing = prefix;
    if (!S_ISLNK(info.st_mode)) continue;
    std::error_code error;
    const fs::path target = fs::canonical(prefix, error);
    if (error || !lies_within(target, working_folder)) {
      out.refusal = "the symbolic link " + common::in_quotes(prefix.string()) +
                    " leads outside the working folder";
      return out;
    }
  }
  std::error_code& error = out.error;
  fs::path resolved = fs::canonical(written, error);
  if (!error) out.file = resolved;
  if (error && absent) resolved = resolved_absent(written, existing, error);
  if (!error && in_virtual_file_system(resolved)) {
    out.refusal = KERNEL_FILES;
  } else if (reads == SourceReads::WorkingFolderOnly) {
    if (error) {
      out.refusal = "it cannot be resolved to a file inside the working folder " +
                    common::in_quotes(working_folder.string()) + " (" + error.message() + ")";
    } else if (!lies_within(resolved, working_folder)) {
      out.refusal =
          "it lies outside the working folder " + common::in_quotes(working_folder.string());
    }
  }
  return out;
}

// The path below the folder, when it lies there; compared as written.
std::optional<fs::path> below(const std::string& path, const std::string& folder) {
  if (folder == "/")
    return path.size() > 1 ? std::optional<fs::path>(path.substr(1)) : std::nullopt;
  if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(folder.size() + 1);
}

}  // namespace

std::optional<std::string> source_path_refusal(std::string_view file_path, SourceReads reads) {
  return resolve_source_path(common::absolute_path(source_file_path(file_path)), reads).refusal;
}

SourceFile open_source_file(std::string_view file_path, SourceReads reads) {
  // Below the working folder (which getcwd names without a link) and with no link on the way,
  // the path passes every check: it is opened at once, and refused if a link appeared on it.
  // So may a path elsewhere where any folder may be read.
  const std::string working_folder = fs::current_path().string();
  const std::string named = source_file_path(file_path);
  const std::string written =
      common::absolute_path(named.starts_with('/') ? named : working_folder + "/" + named);
  const auto relative = below(written, working_folder);
  if ((relative || reads == SourceReads::AnyFolder) &&
      !in_virtual_file_system(common::normalize_path(written))) {
    SourceFile source{std::nullopt, common::open_regular_without_links(
                                        AT_FDCWD, relative ? *relative : fs::path(written))};
    if (source.file.is_open() || source.file.error == ENOENT) return source;
  }

  // A link on the way (one that stays inside the working folder may be passed), a path outside
  // the folder, or one that cannot be read: checked, then the file it resolves to is opened with
  // no link on the way. A link made meanwhile fails that open instead of being followed.
  Resolved resolved = resolve_source_path(written, reads);
  SourceFile source;
  source.refusal = std::move(resolved.refusal);
  if (source.refusal) return source;
  if (resolved.file.empty()) {
    source.file.error = resolved.error.value();
    source.file.failure = resolved.error == std::errc::no_such_file_or_directory ||
                                  resolved.error == std::errc::not_a_directory
                              ? common::ReadFailure::Missing
                              : common::ReadFailure::Unreadable;
    return source;
  }
  const fs::path& file = resolved.file;
  // Outside the working folder only where no link led (the checks above and the resolving are
  // two moments: a link changed between them is caught here).
  if (!lies_within(file, resolved.working_folder) &&
      file != fs::path(common::normalize_path(written))) {
    source.refusal = "it passes a symbolic link that leads outside the working folder";
    return source;
  }
  const auto beneath = below(file.string(), resolved.working_folder.string());
  source.file = common::open_regular_without_links(AT_FDCWD, beneath ? *beneath : file);
  return source;
}

}  // namespace nurvex::coding::api::detail
