#pragma once
// Opening files without following symbolic links. A look at a path and a later open of it by
// name are two moments: a process that may write in a folder on the way can swap a file or a
// folder for a link in between, and an open that follows links then reads what the link names.
// Only an open that itself refuses every link opens what was looked at. A store folder under
// the current folder, or a project, can come from a cloned repository, whose links would
// otherwise make a program read or change files elsewhere.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/files.hpp"

namespace nurvex::common {

// Opens `path` from the folder `folder` (a descriptor, or AT_FDCWD for the working directory)
// following no symbolic link anywhere on the way, the last part included; O_CLOEXEC is added.
// A relative path never leaves the folder, an absolute one is taken from the root. Gives the
// descriptor, or -1 with errno: ELOOP where a link lies on the way, EXDEV for a ".." that would
// leave the folder. openat2 where the kernel has it, else one part at a time.
int open_without_links(int folder, const std::filesystem::path& path, int flags, mode_t mode = 0);

// Opens the regular file at `path` (from `folder`, as open_without_links takes it) for reading,
// when no symbolic link lies on the way: what is opened is what the path names, or nothing. A
// link on the way is Unreadable with ELOOP; a FIFO or device is never opened (looked at first,
// and the opened file must be the one looked at).
OpenedFile open_regular_without_links(int folder, const std::filesystem::path& path);

// The path with its folder resolved (every link in it followed), so that an open that follows no
// link (O_NOFOLLOW, SQLite's SQLITE_OPEN_NOFOLLOW, which refuses a link anywhere in the path)
// refuses only a link at the file itself.
std::filesystem::path with_folder_resolved(const std::filesystem::path& file);

// Throws IoError "cannot open WHAT PATH: it is a symbolic link" when the path is one.
void refuse_symbolic_link(const std::filesystem::path& file, std::string_view what);

namespace detail {
// open_without_links as it works on a kernel without openat2 (before Linux 5.6): each folder on
// the way opened with O_NOFOLLOW from the one before it.
int open_part_by_part(int folder, const std::filesystem::path& path, int flags, mode_t mode = 0);
}  // namespace detail

namespace testing {
// Called by open_regular_without_links after its look at the path and before the open: a test
// changes the file or a folder above it there, as a racing process could. Empty: nothing.
void set_before_open(std::function<void(const std::filesystem::path&)> hook);
}  // namespace testing

}  // namespace nurvex::common
