/*
 * Returns the root's write lock for a reader unless this store already holds it; when taking it
 * throws IoError, the reader goes on without it, and only the process's first such failure logs a
 * warning.
 */
#include "common/root_write_lock.hpp"

#include <atomic>
#include <string>

#include "common/errors.hpp"
#include "common/log.hpp"

namespace nurvex::common {

namespace {

const Logger logger("write_lock");

// Once per process: the next reader meets the same store.
std::atomic<bool> said_reading_without_lock{false};

}  // namespace

std::optional<FileLock> RootWriteLock::unless_held() const {
  if (held_ > 0) return std::nullopt;
  try {
    return FileLock(lock_file_);
  } catch (const IoError& error) {
    // The atomic exchange lets exactly one caller see false, so the warning appears once even when
    // several threads fail together.
    if (!said_reading_without_lock.exchange(true)) {
      logger.warning(std::string(error.what()) +
                     "; answering from what is stored without the lock, and recording nothing");
    }
    return std::nullopt;
  }
}

}  // namespace nurvex::common
