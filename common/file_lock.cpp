#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "common/errors.hpp"

namespace nurvex::common {

FileLock::FileLock(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    throw IoError("Cannot lock " + path.string() + ": the path holds a NUL byte");
  }
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    throw LockUnavailableError("Cannot open the lock file " + path.string() + ": " +
                               std::generic_category().message(errno));
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    throw LockUnavailableError("Cannot lock " + path.string() + ": " +
                               std::generic_category().message(error));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace nurvex::common
