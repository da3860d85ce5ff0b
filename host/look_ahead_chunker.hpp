#pragma once
// Chunks the files of a `nurvex index` run on worker threads a few files ahead of the thread
// that stores them, which takes them one by one in the given order. Chunking is most of the
// work per file that needs no shared state; storing stays on the caller's thread, in order, so
// the coding root ends up as a file-by-file run leaves it.
//
// A file is prepared as CodingAPI::index_file would chunk it from disk (same reading, language
// and chunk dictionaries). When that fails, nothing is kept: passing no chunks to index_file
// lets the API chunk the file again and report the failure in its own words. Memory stays
// bounded: workers run at most a few files per worker ahead of the caller.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"

namespace nurvex::host {

struct PreparedFile {
  std::optional<common::Json> chunks;  // absent when chunking it failed
};

class LookAheadChunker {
 public:
  // Starts the workers (never more than there are files). When no thread can be started (a
  // process limit), it makes do with those that could, or with none: next() then prepares each
  // file on the caller's thread.
  explicit LookAheadChunker(std::vector<std::string> paths, std::size_t workers = default_workers(),
                            std::size_t files_per_worker = 4);
  // Stops the workers once their current file is done; files not taken are dropped.
  ~LookAheadChunker();
  LookAheadChunker(const LookAheadChunker&) = delete;
  LookAheadChunker& operator=(const LookAheadChunker&) = delete;

  // The next file in order, waiting for it when it is not ready yet. Called at most once per path.
  PreparedFile next();

  // One worker per hardware thread but the caller's, at least one.
  static std::size_t default_workers();

 private:
  void work();
  static PreparedFile prepare(const std::string& path);
  void stop();

  const std::vector<std::string> paths_;
  const std::size_t window_;  // files prepared or being prepared ahead of the caller

  std::mutex mutex_;
  std::condition_variable ready_;  // a prepared file was stored
  std::condition_variable room_;   // the caller took one, or the workers must stop
  std::vector<std::optional<PreparedFile>> slots_;  // file n waits in slot n % window_
  std::size_t claimed_ = 0;  // files handed to workers so far
  std::size_t taken_ = 0;    // files handed to the caller so far
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace nurvex::host
