#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "common/store_folders.hpp"

namespace nurvex::common {

namespace {

const Logger logger("file_lock");

// Once per process: a run takes its locks again and again.
std::atomic<bool> said_waiting{false};

// The locks of this process on each lock file (device, inode), by what they are doing: taking it
// (about to try, or just got it), waiting for it, or holding it. A lock is claimed before it is
// tried and its claim goes after it is released, so no moment of taking or releasing it looks
// like another process. A lock found held is held by another process when every other lock of
// this process on the file waits too: only then is the wait said. Of several threads that wait
// for another process at once, the last to find the lock held says it.
enum class ClaimState { Taking, Waiting, Holding };
struct Claims {
  int taking = 0;
  int waiting = 0;
  int holding = 0;
  int& operator[](ClaimState state) {
    return state == ClaimState::Taking ? taking : state == ClaimState::Waiting ? waiting : holding;
  }
};
std::mutex claims_mutex;
std::map<std::pair<dev_t, ino_t>, Claims> claims_here;

void claim(const std::pair<dev_t, ino_t>& file) {
  std::lock_guard guard(claims_mutex);
  ++claims_here[file].taking;
}

void move_claim(const std::pair<dev_t, ino_t>& file, ClaimState from, ClaimState to) {
  std::lock_guard guard(claims_mutex);
  Claims& claims = claims_here[file];
  --claims[from];
  ++claims[to];
}

void drop_claim(const std::pair<dev_t, ino_t>& file, ClaimState state) {
  std::lock_guard guard(claims_mutex);
  const auto found = claims_here.find(file);
  if (--found->second[state] == 0 && found->second.taking == 0 && found->second.waiting == 0 &&
      found->second.holding == 0) {
    claims_here.erase(found);
  }
}

// The claim now waits; true when no other lock of this process takes or holds the file, so that
// another process holds it.
bool waits_for_another_process(const std::pair<dev_t, ino_t>& file) {
  std::lock_guard guard(claims_mutex);
  Claims& claims = claims_here[file];
  --claims.taking;
  ++claims.waiting;
  return claims.taking == 0 && claims.holding == 0;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    throw IoError("Cannot lock " + path.string() + ": the path holds a NUL byte");
  }
  fd_ = PathAt(path).open(O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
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
  ClaimState state = ClaimState::Taking;
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    const bool by_another_process = waits_for_another_process(file_);
    state = ClaimState::Waiting;
    if (held && by_another_process && !said_waiting.exchange(true)) {
      logger.warning("Waiting for the lock on " + path.parent_path().string() +
                     ", which another process holds (" + path.filename().string() + ")");
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      drop_claim(file_, state);
      throw LockUnavailableError("Cannot lock " + path.string() + ": " +
                                 std::generic_category().message(error));
    }
  }
  move_claim(file_, state, ClaimState::Holding);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(other.file_) {}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Closing the descriptor releases the lock; the claim goes after it.
  ::close(fd_);
  drop_claim(file_, ClaimState::Holding);
}

}  // namespace nurvex::common
