/*
 * Builds FileIdentity values from stat records, found by path through PathAt or by descriptor
 * through fstat. The path lookups differ only on failure: regular_file_identity gives nullopt for
 * anything unusable, and file_identity gives ABSENT_FILE when nothing is there. identity_settled
 * checks an identity's change time against a given clock reading.
 */
#include "common/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/store_folders.hpp"

namespace nurvex::common {

namespace {

// Covers the coarse clock the kernel stamps files with and file systems that keep whole or
// even-numbered seconds.
constexpr std::chrono::seconds TIMESTAMP_SETTLE_TIME{2};

// Seconds and nanoseconds as one count: tv_sec 3 with tv_nsec 5 gives 3000000005.
std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileIdentity stat_identity(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
}

std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct stat info {};
  if (PathAt(path).stat(info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stat_identity(info);
}

std::optional<FileIdentity> descriptor_identity(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stat_identity(info);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // A path holding a NUL byte names nothing, so it counts as absent.
  if (path.native().find('\0') != std::string::npos) return ABSENT_FILE;
  struct stat info {};
  if (PathAt(path).stat(info) != 0) {
    // Only a missing entry or a non-folder along the path means absent; any other stat error gives
    // nullopt, so callers can tell a gone file from an unknown one.
    if (errno == ENOENT || errno == ENOTDIR) return ABSENT_FILE;
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return stat_identity(info);
}

bool identity_settled(const FileIdentity& identity, std::chrono::system_clock::time_point now) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(identity.changed_ns)));
  // A change stamped at 10.0 s is settled from 12.0 s on.
  return now >= changed + TIMESTAMP_SETTLE_TIME;
}

}  // namespace nurvex::common
