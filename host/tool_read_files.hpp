#pragma once
// The files that the server's tools read to index them (an agent's edits, through delta_update
// and index_file), learned into the coding root's known files (known_files.hpp) once each has
// settled, so that the next `nurvex index` need not read again every file edited through the
// server. A file is learned as `nurvex index` learns it: its identity taken first, then its
// first bytes and content hash read, and only once its change time lies far enough back on its
// file system's clock (KnownFiles::before_reading); a file changed again meanwhile waits its turn
// once more. The
// server's own read cannot be used: it comes right after the edit, within the clock tick in
// which a second edit could keep every field of the identity.
//
// The files are read on a thread of their own, off the calls, and only those inside the working
// folder (as the tools read them). What has not settled when the server stops is read by the
// next run instead; without a thread to be had, nothing is learned.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/known_files.hpp"

namespace nurvex::host {

class ToolReadFiles {
 public:
  using Clock = std::chrono::steady_clock;

  // `settle`: how long after a file is noted it is first looked at; `clock`: the file system's
  // clock its change time is judged against (tests move it on instead of waiting).
  explicit ToolReadFiles(std::filesystem::path coding_root,
                         Clock::duration settle = std::chrono::milliseconds(2500),
                         KnownFiles::FileSystemClock clock = common::file_system_now);
  ~ToolReadFiles();
  ToolReadFiles(const ToolReadFiles&) = delete;
  ToolReadFiles& operator=(const ToolReadFiles&) = delete;

  // Notes a file a tool read, by the path the tool was given.
  void note(const std::string& path);
  // Waits until every file noted so far was looked at (learned, or found unsettled and noted
  // again); for tests.
  void wait_until_looked_at();

 private:
  void work();
  // Learns what can be of the files, and saves the table when something was.
  void learn(const std::map<std::string, Clock::time_point>& files);

  const std::filesystem::path coding_root_;
  const Clock::duration settle_;
  const KnownFiles::FileSystemClock clock_;

  std::mutex mutex_;
  std::condition_variable changed_;  // a file was noted, looked at, or the worker must stop
  std::map<std::string, Clock::time_point> due_;  // path -> when to look at it
  std::size_t looking_ = 0;                        // files taken and not yet looked at
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace nurvex::host
