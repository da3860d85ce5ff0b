#pragma once
// The files of a project that `nurvex index` stores: every file under the given folders except
// what a user expects left out. Hidden folders (.git among them) and the coding root are not
// entered; in a git work tree, what the repository's ignore rules (.gitignore files,
// .git/info/exclude, core.excludesFile) ignore is left out as git itself would; binary files
// and files over the source size limit are left out with the reason. A file named on its own is
// taken even when hidden or ignored, but never when binary or too large.
#include <filesystem>
#include <string>
#include <vector>

namespace nurvex::host {

struct SkippedFile {
  std::string path;
  std::string reason;  // "binary file", "larger than the limit of N bytes (M bytes)", ...
};

struct ProjectFiles {
  std::vector<std::string> files;     // in walk order: each folder's entries sorted by name
  std::vector<SkippedFile> skipped;   // files left out for a reason worth telling
  std::vector<std::string> warnings;  // e.g. a repository whose ignore rules cannot be read
};

// Walks each path in turn (a folder recursively, a file as itself). Paths come back as the
// walk reaches them: the given path joined with the names below it. A path that names nothing
// throws InvalidInputError; a folder that cannot be listed is a skipped entry.
ProjectFiles find_project_files(const std::vector<std::string>& paths,
                                const std::filesystem::path& coding_root);

// How many leading bytes decide whether a file is binary (as git decides: a NUL among them).
inline constexpr std::size_t BINARY_PROBE_BYTES = 8000;

}  // namespace nurvex::host
