/*
 * Runs one worker thread that takes noted paths out of due_, a map shared with note() and guarded
 * by mutex_, once their due time has come. note() stamps a path with now plus settle and wakes the
 * worker. The worker sleeps until the earliest stamp, moves every due entry out, and reads those
 * files with the lock released. learn() loads the known-files table afresh, records each settled
 * file, saves the table, and puts unsettled files back with a new stamp. The destructor sets
 * stopping_ and joins the worker.
 */
#include "host/tool_read_files.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "coding/api/source_path.hpp"
#include "common/file_identity.hpp"
#include "common/paths.hpp"
#include "host/known_files.hpp"
#include "host/project_files.hpp"

namespace nurvex::host {

ToolReadFiles::ToolReadFiles(std::filesystem::path coding_root, Clock::duration settle,
                             KnownFiles::FileSystemClock clock)
    : coding_root_(std::move(coding_root)), settle_(settle), clock_(std::move(clock)) {
  try {
    worker_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the next run reads the files instead.
  }
}

ToolReadFiles::~ToolReadFiles() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ToolReadFiles::note(const std::string& path) {
  // Without a worker nothing would ever take the note off due_, so it is not kept.
  if (!worker_.joinable()) return;
  {
    std::lock_guard guard(mutex_);
    // insert_or_assign pushes back a file that is noted again: noted at 0 s and at 2 s with a 2.5
    // s settle, it is first looked at 4.5 s in.
    due_.insert_or_assign(path, Clock::now() + settle_);
  }
  changed_.notify_all();
}

void ToolReadFiles::wait_until_looked_at() {
  std::unique_lock lock(mutex_);
  // A note made after this call, or an unsettled file put back, gets a later due time than
  // noted_by, so neither is waited for.
  const Clock::time_point noted_by = Clock::now() + settle_;
  changed_.wait(lock, [&] {
    return !worker_.joinable() ||
           (looking_ == 0 && std::none_of(due_.begin(), due_.end(), [&](const auto& file) {
              return file.second <= noted_by;
            }));
  });
}

void ToolReadFiles::work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point first =
        std::min_element(due_.begin(), due_.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })->second;
    if (Clock::now() < first) {
      // If a note or stopping wakes it early, the loop works out the earliest due time again.
      changed_.wait_until(lock, first);
      continue;
    }
    std::map<std::string, Clock::time_point> files;
    for (auto file = due_.begin(); file != due_.end();) {
      if (file->second <= Clock::now()) {
        files.insert(due_.extract(file++));
      } else {
        ++file;
      }
    }
    // Counted before the lock is released, so a waiter never sees due_ empty while files are still
    // being read; reading unlocked also keeps note() from waiting on the disk.
    looking_ = files.size();
    lock.unlock();
    learn(files);
    lock.lock();
    looking_ = 0;
    changed_.notify_all();
  }
}

void ToolReadFiles::learn(const std::map<std::string, Clock::time_point>& files) {
  try {
    // Read now, so that what a `nurvex index` wrote meanwhile is kept.
    KnownFiles known(coding_root_, clock_);
    std::vector<std::string> unsettled;
    for (const auto& [path, due] : files) {
      // Only what the tools may read, and the file its normalised spelling names, opened as
      // they open it.
      coding::api::detail::SourceFile source =
          coding::api::detail::open_source_file(path, coding::api::SourceReads::WorkingFolderOnly);
      if (source.refusal || !source.file.is_open()) continue;  // gone, or not a regular file
      const common::FileIdentity identity = common::stat_identity(source.file.info);
      if (!known.before_reading(path, identity)) {
        unsettled.push_back(path);
        continue;
      }
      KnownFile learned{identity, looks_binary(source.file), ""};
      if (!learned.binary) {
        common::FileHash hash = common::file_content_hash(source.file);
        if (hash.status != common::FileHash::Status::Ok) continue;
        learned.content_hash = std::move(hash.hex);
      }
      known.learn(path, learned);
    }
    known.save({});
    if (!unsettled.empty()) {
      std::lock_guard guard(mutex_);
      // try_emplace keeps any newer stamp that a note gave the file while it was being read.
      for (const std::string& path : unsettled) due_.try_emplace(path, Clock::now() + settle_);
    }
  } catch (const std::exception&) {
    // Best effort: what is not learned here the next run reads.
  }
}

}  // namespace nurvex::host
