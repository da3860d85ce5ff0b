// The root's write lock, and write batches: changes held in memory and flushed together.
#include <exception>
#include <string>

#include "coding/store/coding_context_store.hpp"
#include "common/first_error.hpp"
#include "common/log.hpp"

namespace nurvex::coding::store {

namespace {

const common::Logger logger("pellow");

}  // namespace

std::optional<common::RootWriteLock::Guard> CodingContextStore::write_lock_locked() {
  if (batch_.active()) return std::nullopt;
  return write_lock_.hold();
}

void CodingContextStore::flush_locked() {
  const auto started = common::BatchClock::Clock::now();
  const common::RootWriteLock::Guard write = write_lock_.hold();
  common::FirstError first_error;
  first_error.run([&]() NO_THREAD_SAFETY_ANALYSIS { index_files_.flush(); });
  first_error.run([&]() NO_THREAD_SAFETY_ANALYSIS { registry_files_.flush(); });
  first_error.run([&]() NO_THREAD_SAFETY_ANALYSIS { agent_files_.flush(); });
  // The file records go last, and only once the other files hold what they stand for: a stored
  // record whose content hash is the file's tells the next `nurvex index` that the file needs
  // nothing, so written beside a failed write of the symbol index it would keep the file's
  // symbols out of the index for good. Held back, the records are written by the next flush,
  // or dropped with the batch, and their files are indexed again by the next run.
  if (!first_error.failed()) {
    first_error.run([&]() NO_THREAD_SAFETY_ANALYSIS { record_files_.flush(); });
  }
  batch_.flushed(started);
  first_error.rethrow();
}

void CodingContextStore::flush_if_due_locked() {
  if (!batch_.active() || !batch_.due()) return;
  try {
    flush_locked();
  } catch (const std::exception& error) {
    logger.warning(std::string("write batch: a flush failed and is tried again later: ") +
                   error.what());
  }
}

void CodingContextStore::begin_batch(std::chrono::milliseconds flush_interval) {
  common::MutexLock guard(lock_);
  if (!batch_.begin(flush_interval)) return;
  index_files_.begin_batch();
  registry_files_.begin_batch();
  agent_files_.begin_batch();
  record_files_.begin_batch();
}

void CodingContextStore::end_batch() {
  common::MutexLock guard(lock_);
  if (!batch_.end()) return;
  common::end_batch_after_flush([this]() REQUIRES(lock_) { flush_locked(); },
                                [this]() REQUIRES(lock_) {
                                  index_files_.end_batch();
                                  registry_files_.end_batch();
                                  agent_files_.end_batch();
                                  record_files_.end_batch();
                                });
}

}  // namespace nurvex::coding::store
