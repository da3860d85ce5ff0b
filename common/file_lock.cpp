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

// The lock files (device, inode) that locks of this process hold or are about to take, one entry
// per lock: a lock found held while another of the process's own locks claims the same file may
// be held by one of its own threads, which is no other process to wait for. An entry is made
// before the lock is tried and removed after it is released, so no moment of taking or releasing
// it looks like another process.
std::mutex claims_mutex;
std::multiset<std::pair<dev_t, ino_t>> claimed_here;

void claim(const std::pair<dev_t, ino_t>& file) {
  std::lock_guard guard(claims_mutex);
  claimed_here.insert(file);
}

void drop_claim(const std::pair<dev_t, ino_t>& file) {
  std::lock_guard guard(claims_mutex);
  claimed_here.erase(claimed_here.find(file));
}

bool claimed_by_another_lock_here(const std::pair<dev_t, ino_t>& file) {
  std::lock_guard guard(claims_mutex);
  return claimed_here.count(file) > 1;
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
  try {
    claim(file_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  // Held by another process: said once, so that a run that waits does not look hung.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && !claimed_by_another_lock_here(file_) &&
        !said_waiting.exchange(true)) {
      logger.warning("Waiting for the lock on " + path.parent_path().string() +
                     ", which another process holds (" + path.filename().string() + ")");
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      drop_claim(file_);
      throw LockUnavailableError("Cannot lock " + path.string() + ": " +
                                 std::generic_category().message(error));
    }
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(other.file_) {}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Closing the descriptor releases the lock; the claim goes after it.
  ::close(fd_);
  drop_claim(file_);
}

}  // namespace nurvex::common
