#pragma once
// What tells one version of a file from another without reading it: the file system's own
// record of it. The stores' writes replace files by rename, so a new version is a new inode;
// an edit in place changes the size or the modification time.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace nurvex::common {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;   // inode change time: a chmod or a rename changes it too

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the regular file at the path (symbolic links followed, but none inside a
// store: store_folders.hpp), or nullopt when nothing readable as a regular file is there.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// The identity of what fstat or stat said of a file.
FileIdentity stat_identity(const struct stat& info);

// The identity of the regular file open on the descriptor, or nullopt.
std::optional<FileIdentity> descriptor_identity(int fd);

// The identity every missing file shares (no real file has inode 0).
inline constexpr FileIdentity ABSENT_FILE{};

// Like regular_file_identity, but a path where nothing exists gives ABSENT_FILE.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// True when a later change of the file can no longer carry the same inode change time (which,
// unlike the modification time, no program can set): the clock has moved past it by more than
// any file system's timestamp granularity. Until then a rewrite of equal size within the same
// clock tick, or a new file that reuses the inode number, could keep every field.
bool identity_settled(const FileIdentity& identity, std::chrono::system_clock::time_point now);

}  // namespace nurvex::common
