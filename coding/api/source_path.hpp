#pragma once
// Which files may be read from disk to be chunked. A tool's path comes from a language model, so
// it must not reach past the project, whether by an absolute path, ".." or a symbolic link, nor
// into the kernel's view of the running process (its environment, memory, open files).
#include <optional>
#include <string>
#include <string_view>

#include "common/files.hpp"

namespace nurvex::coding::api {

// Where the operations that chunk a file from disk (indexing without chunks, the delta update,
// the summary's indexing) may read it. Paths are taken against the working folder.
enum class SourceReads {
  // Any folder the path names (the command line, whose user names the files), but never
  // through a symbolic link that leads outside the working folder, nor under /proc, /sys, /dev.
  AnyFolder,
  // As AnyFolder, and only files that lie inside the working folder once ".." and every link
  // are resolved (the tools, whose paths a language model writes).
  WorkingFolderOnly,
};

namespace detail {

// The file that is read for the path: the one its normalised spelling names, under which the
// record is stored. The kernel would take a ".." after a symbolic link from the link's target
// ("lnk/../a.py" would read the a.py beside what lnk points to), storing one file's text under
// another's name. "app.py/" and "app.py/." read app.py, as the store takes them for app.py.
std::string source_file_path(std::string_view file_path);

// Why the file read for the path (source_file_path) may not be read ("it lies outside the working
// folder ..."), or nullopt when it may. Whether a file is there is not looked at beyond resolving
// the path: one that does not exist lies where its longest existing prefix resolves to, followed
// by the names after it (a stored file deleted from inside the working folder may be looked for).
std::optional<std::string> source_path_refusal(std::string_view file_path, SourceReads reads);

// The file read for the path, opened so that what is read is what was checked: the path is
// resolved and checked as source_path_refusal does, and the file it resolves to is opened with
// no symbolic link on the way (beneath the working folder when it lies there), so that a file
// or folder swapped for a link meanwhile is not read but refused (Unreadable). A path below the
// working folder with no link on the way, the common case, is opened at once.
struct SourceFile {
  std::optional<std::string> refusal;  // why it may not be read; then nothing is open
  common::OpenedFile file;
};
SourceFile open_source_file(std::string_view file_path, SourceReads reads);

}  // namespace detail

}  // namespace nurvex::coding::api
