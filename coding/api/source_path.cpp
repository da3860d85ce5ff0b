#include "coding/api/source_path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/absolute_path.hpp"
#include "common/errors.hpp"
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

std::optional<std::string> source_path_refusal(std::string_view file_path, SourceReads reads) {
  const std::string written = common::absolute_path(source_file_path(file_path));
  const std::string kernel_files =
      "files of the kernel's virtual file systems (/proc, /sys, /dev) are not read";
  if (in_virtual_file_system(common::normalize_path(written))) return kernel_files;

  // Each prefix of the path as written is looked up as the kernel will when opening it (".."
  // after a link leaves the link's target), so every link the open would pass is seen.
  const fs::path working_folder = fs::canonical(fs::current_path());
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
      return "the symbolic link " + common::in_quotes(prefix.string()) +
             " leads outside the working folder";
    }
  }
  std::error_code error;
  fs::path resolved = fs::canonical(written, error);
  if (error && absent) resolved = resolved_absent(written, existing, error);
  if (!error && in_virtual_file_system(resolved)) return kernel_files;
  if (reads == SourceReads::WorkingFolderOnly) {
    if (error) {
      return "it cannot be resolved to a file inside the working folder " +
             common::in_quotes(working_folder.string()) + " (" + error.message() + ")";
    }
    if (!lies_within(resolved, working_folder)) {
      return "it lies outside the working folder " + common::in_quotes(working_folder.string());
    }
  }
  return std::nullopt;
}

void check_source_path(std::string_view file_path, SourceReads reads) {
  if (const auto why = source_path_refusal(file_path, reads)) {
    throw InvalidInputError("refused \"" + std::string(file_path) + "\": " + *why);
  }
}

}  // namespace nurvex::coding::api::detail
