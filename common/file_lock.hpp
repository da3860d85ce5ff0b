#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the lifetime of the object.
// Two processes, or two locks opened separately in one process, exclude each other. Readers of
// files that writers replace whole (by rename) need none. The lock
// file is created when missing and never removed: removing it would let a later holder lock a
// new file while an earlier one still holds the old.
#include <sys/types.h>

#include <filesystem>
#include <utility>

namespace nurvex::common {

class FileLock {
 public:
  // Blocks until the lock is held; the first lock of the process that another process holds
  // says on standard error that it waits, naming the lock file's folder. Throws
  // LockUnavailableError when the lock file cannot be opened or locked.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();

  // The lock goes with the moved object.
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
  std::pair<dev_t, ino_t> file_{};  // the lock file's device and inode
};

}  // namespace nurvex::common
