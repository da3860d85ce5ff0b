#pragma once
// The time on the clock of the file system that holds a folder. A file server stamps files with
// its own clock, which may run behind or ahead of this machine's: whether a file changed "just
// now" is told only against a time taken on the same file system (git compares with its index
// file's time for the same reason).
#include <chrono>
#include <filesystem>
#include <optional>

namespace nurvex::common {

// The change time the file system gives a hidden folder made in `folder` now (removed at once;
// a folder, never a file, so that a walk of the project that meets it leaves it out). nullopt
// when nothing can be made there (a read-only folder, one of another user).
std::optional<std::chrono::system_clock::time_point> file_system_now(
    const std::filesystem::path& folder);

}  // namespace nurvex::common
