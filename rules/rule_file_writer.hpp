#pragma once
// Writes a client's rule text into a project, so that `nurvex rules CLIENT` only has to report
// what happened.
#include <filesystem>
#include <string_view>

namespace nurvex::rules {

enum class RuleWriteAction {
  created,          // the file did not exist and now holds the text
  appended,         // the text was added to the end of an existing file
  already_present,  // the file already holds the text; nothing was written
  kept_existing,    // a "create" file exists with other content; it was left as it is
};

// "created", "appended", "already present", "kept existing file".
std::string_view action_name(RuleWriteAction action);

struct RuleWriteResult {
  RuleWriteAction action;
  std::filesystem::path path;  // the file written or checked, inside the project
};

// Writes the text of `client` (one of SUPPORTED_CLIENTS) into its file under `project_dir`,
// creating missing folders. Mode "create" writes a new file and never replaces one that
// exists; mode "append" creates the file or adds the text at its end (after a line break when
// the file does not end with one) unless the file already holds the text; the file keeps its
// mode and, as far as this process may give it, its owner and group.
// Throws InvalidInputError for an unknown client, a project folder that does not exist, or a
// rule file that a symbolic link would place outside the project; IoError when the file cannot
// be read or written (for example a folder stands at its path, or this user may not write the
// file to be appended to, even in a folder it may write).
RuleWriteResult write_client_rule(std::string_view client, const std::filesystem::path& project_dir);

}  // namespace nurvex::rules
