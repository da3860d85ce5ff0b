#include "host/look_ahead_chunker.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "coding/api/chunk_dictionaries.hpp"
#include "coding/chunking/detect_language.hpp"
#include "common/parallel_for.hpp"

namespace nurvex::host {

LookAheadChunker::LookAheadChunker(std::vector<std::string> paths, std::size_t workers,
                                   std::size_t files_per_worker)
    : paths_(std::move(paths)),
      window_(std::max<std::size_t>(1, workers * files_per_worker)),
      slots_(window_) {
  const std::size_t count = std::min(std::max<std::size_t>(1, workers), paths_.size());
  try {
    for (std::size_t n = 0; n < count; ++n) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had (a process limit): those there are do the work
      }
    }
  } catch (...) {
    stop();  // the workers already started must not outlive the object that failed to build
    throw;
  }
}

LookAheadChunker::~LookAheadChunker() { stop(); }

void LookAheadChunker::stop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

std::size_t LookAheadChunker::default_workers() {
  const std::size_t threads = common::core_count();
  return threads > 2 ? threads - 1 : 1;
}

PreparedFile LookAheadChunker::next() {
  // No worker could be started: the file is prepared here.
  if (workers_.empty() && !paths_.empty()) return prepare(paths_[taken_++]);
  std::unique_lock lock(mutex_);
  std::optional<PreparedFile>& slot = slots_[taken_ % window_];
  ready_.wait(lock, [&] { return slot.has_value(); });
  PreparedFile file = std::move(*slot);
  slot.reset();
  ++taken_;
  lock.unlock();
  room_.notify_one();
  return file;
}

void LookAheadChunker::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    room_.wait(lock, [&] { return stopping_ || claimed_ == paths_.size() || claimed_ < taken_ + window_; });
    if (stopping_ || claimed_ == paths_.size()) return;
    const std::size_t n = claimed_++;
    lock.unlock();
    PreparedFile file = prepare(paths_[n]);
    lock.lock();
    slots_[n % window_] = std::move(file);
    ready_.notify_one();
  }
}

PreparedFile LookAheadChunker::prepare(const std::string& path) {
  PreparedFile file;
  try {
    // The command line's user names the files, so any folder is read.
    file.chunks = coding::api::detail::chunk_source_file(
        path, coding::chunking::detect_language(path), coding::api::SourceReads::AnyFolder);
  } catch (...) {
    // Left to the API, which chunks the file again and reports why it cannot.
  }
  return file;
}

}  // namespace nurvex::host
