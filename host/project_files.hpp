#pragma once
// The files of a project that `nurvex index` stores: every file under the given folders except
// what a user expects left out. Hidden folders (.git among them) and the coding root are not
// entered; inside a git work tree, what that repository's ignore rules (.gitignore files,
// .git/info/exclude, core.excludesFile) ignore is left out as git itself would. A repository
// met during the walk (a folder holding .git) is judged by its own rules from there down, not
// by the rules of the repository around it, as git does. Binary files, files over the source
// size limit and files or folders whose name is not UTF-8 are left out with the reason. A file
// named on its own is taken even when hidden or ignored, but never when binary or too large.
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"

namespace nurvex::host {

class KnownFiles;

// Why a file was left out: the summary of `nurvex index` counts the files of each kind.
enum class SkipKind { Binary, TooLarge, SymbolicLink, NotRegularFile, Unreadable, NameNotUtf8 };
// Every kind, in the order the summary names them.
inline constexpr SkipKind SKIP_KINDS[] = {SkipKind::Binary,       SkipKind::TooLarge,
                                          SkipKind::SymbolicLink, SkipKind::NotRegularFile,
                                          SkipKind::Unreadable,   SkipKind::NameNotUtf8};

// The kind as the summary names it ("binary", "too large", ...).
const char* skip_kind_name(SkipKind kind);

struct SkippedFile {
  std::string path;
  SkipKind kind;
  std::string reason;  // "binary file", "larger than the limit of N bytes (M bytes)", ...
};

struct ProjectFiles {
  std::vector<std::string> files;     // in walk order: each folder's entries sorted by name
  std::vector<SkippedFile> skipped;   // files left out for a reason worth telling
  std::vector<std::string> warnings;  // e.g. a repository whose ignore rules cannot be read
  std::vector<std::string> folders;   // the given paths that are folders, normalised
};

// Throws InvalidInputError naming the first path that names nothing, as the walk would.
void require_project_paths(const std::vector<std::string>& paths);

// Walks each path in turn (a folder recursively, a file as itself). Paths come back as the
// walk reaches them: the given path joined with the names below it. A path that names nothing
// throws InvalidInputError; a folder that cannot be listed is a skipped entry. Each repository
// is opened once, however many of the given paths lie in it. With `known`, a file whose verdict
// (binary or not) an earlier run learned is not read again, and what this walk saw is learned.
ProjectFiles find_project_files(const std::vector<std::string>& paths,
                                const std::filesystem::path& coding_root,
                                KnownFiles* known = nullptr);

// How many leading bytes decide whether a file is binary (as git decides: a NUL among them).
inline constexpr std::size_t BINARY_PROBE_BYTES = 8000;

// Whether the file's first bytes hold a NUL. A file that could not be opened is not called
// binary: indexing it then fails with the reason.
bool looks_binary(const common::OpenedFile& file);

}  // namespace nurvex::host
