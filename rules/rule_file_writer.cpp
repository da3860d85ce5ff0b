#include "rules/rule_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "rules/client_rules.hpp"

namespace nurvex::rules {

namespace fs = std::filesystem;

namespace {

std::string supported_list() {
  std::string list;
  for (std::string_view id : SUPPORTED_CLIENTS) {
    if (!list.empty()) list += ", ";
    list += id;
  }
  return list;
}

bool is_within(const fs::path& root, const fs::path& path) {
  auto part = path.begin();
  for (const fs::path& root_part : root) {
    if (part == path.end() || *part != root_part) return false;
    ++part;
  }
  return true;
}

// The rule file's real location: symbolic links inside the project are followed, but the
// result must stay inside the project.
fs::path resolve_inside(const fs::path& project_dir, std::string_view relative) {
  if (project_dir.native().find('\0') != std::string::npos) {
    throw InvalidInputError("Project folder path holds a NUL byte");
  }
  std::error_code error;
  if (!fs::is_directory(project_dir, error)) {
    throw InvalidInputError(fs::exists(project_dir, error)
                                ? "Project folder is not a folder: " + project_dir.string()
                                : "Project folder does not exist: " + project_dir.string());
  }
  const fs::path root = fs::canonical(project_dir);
  const fs::path target = fs::weakly_canonical(root / fs::path(relative));
  if (!is_within(root, target) || target == root) {
    throw InvalidInputError("Rule file " + std::string(relative) + " leads outside the project " +
                            root.string() + " (through a symbolic link)");
  }
  return target;
}

// A text that begins with blank lines counts as present when its body is in the file: the
// leading line breaks only separate it from what the file held before.
bool holds_text(const std::string& file, std::string_view text) {
  const std::size_t body = text.find_first_not_of('\n');
  return file.find(text.substr(body == std::string_view::npos ? 0 : body)) != std::string::npos;
}

std::string read_existing(const fs::path& path) {
  common::ReadResult read = common::read_regular_file(path);
  if (read.bytes) return std::move(*read.bytes);
  throw IoError("Cannot read " + path.string() +
                (read.failure == common::ReadFailure::Missing
                     ? ": it is a dangling symbolic link or vanished while being written"
                     : ": not a readable regular file"));
}

// The text is added by writing a new file and renaming it over the old one, which takes only the
// folder's permission: the file's own is asked first, as writing it in place would.
void require_writable(const fs::path& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return;
  throw IoError("Cannot append to " + path.string() + ": " +
                std::generic_category().message(errno));
}

}  // namespace

std::string_view action_name(RuleWriteAction action) {
  switch (action) {
    case RuleWriteAction::created: return "created";
    case RuleWriteAction::appended: return "appended";
    case RuleWriteAction::already_present: return "already present";
    case RuleWriteAction::kept_existing: return "kept existing file";
  }
  return "";
}

RuleWriteResult write_client_rule(std::string_view client, const fs::path& project_dir) {
  const ClientRule* rule = find_client_rule(client);
  if (rule == nullptr) {
    throw InvalidInputError("Unknown client '" + std::string(client) + "'; supported: " +
                            supported_list());
  }
  const fs::path target = resolve_inside(project_dir, rule->path);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) {
    throw IoError("Cannot create folder " + target.parent_path().string() + ": " + error.message());
  }

  if (common::create_file_if_absent(target, rule->content)) {
    return {RuleWriteAction::created, target};
  }
  std::string existing = read_existing(target);
  if (holds_text(existing, rule->content)) return {RuleWriteAction::already_present, target};
  if (rule->mode == WriteMode::create) return {RuleWriteAction::kept_existing, target};

  require_writable(target);
  if (!existing.empty() && existing.back() != '\n') existing += '\n';
  existing += rule->content;
  common::write_file_atomic(target, existing);
  return {RuleWriteAction::appended, target};
}

}  // namespace nurvex::rules
