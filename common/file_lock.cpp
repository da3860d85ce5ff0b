#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "common/errors.hpp"
#include "common/log.hpp"

namespace nurvex::common {

namespace {

const Logger logger("file_lock");

// Once per process: a run takes its locks again and again.
std::atomic<bool> said_waiting{false};

// The lock files (device, inode) that locks of this process hold: one of its own threads holding
// the lock is no other process to wait for.
std::mutex held_mutex;
std::multiset<std::pair<dev_t, ino_t>> held_here;

bool held_by_this_process(const std::pair<dev_t, ino_t>& file) {
  std::lock_guard guard(held_mutex);
  return held_here.count(file) > 0;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    throw IoError("Cannot lock " + path.string() + ": the path holds a NUL byte");
  }
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    throw LockUnavailableError("Cannot open the lock file " + path.string() + ": " +
                               std::generic_category().message(errno));
  }
  struct stat status {};
  if (::fstat(fd_, &status) == 0) file_ = {status.st_dev, status.st_ino};
  // Held by another process: said once, so that a run that waits does not look hung.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && !held_by_this_process(file_) && !said_waiting.exchange(true)) {
      logger.warning("Waiting for the lock on " + path.parent_path().string() +
                     ", which another process holds (" + path.filename().string() + ")");
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      throw LockUnavailableError("Cannot lock " + path.string() + ": " +
                                 std::generic_category().message(error));
    }
  }
  try {
    std::lock_guard guard(held_mutex);
    held_here.insert(file_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(other.file_) {}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  {
    std::lock_guard guard(held_mutex);
    held_here.erase(held_here.find(file_));
  }
  // Closing the descriptor releases the lock.
  ::close(fd_);
}

}  // namespace nurvex::common
