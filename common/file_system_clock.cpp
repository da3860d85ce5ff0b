/*
 * Reads the file system's clock by making a hidden folder with a fresh name, stat-ing it without
 * following links, removing it, and returning its inode change time.
 */
#include "common/file_system_clock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "common/store_folders.hpp"

namespace nurvex::common {

std::optional<std::chrono::system_clock::time_point> file_system_now(
    const std::filesystem::path& folder) {
  // Shared by every call and thread, so each probe name is new within this process.
  static std::atomic<unsigned> made{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // One name per process and call; a name left by a process that died is passed over.
    const PathAt probe(
        folder / (".nurvex-clock." + std::to_string(::getpid()) + "-" + std::to_string(++made)));
    if (probe.make_folder(0700) != 0) {
      // A taken name moves on to the next of up to 100; any other failure gives nullopt.
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    struct stat info {};
    const int looked = probe.stat(info, AT_SYMLINK_NOFOLLOW);
    // Removed before the stat result is checked, so the folder goes whether or not the stat
    // worked.
    probe.unlink(AT_REMOVEDIR);
    if (looked != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_ctim.tv_sec) +
            std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
  }
  return std::nullopt;
}

}  // namespace nurvex::common
