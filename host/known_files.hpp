#pragma once
// What earlier `nurvex index` runs learned of the files they read, so that a file left as it was
// costs one stat: whether its first bytes hold a NUL (binary) and the content hash of its text.
// What is known of a file holds only while the file system's record of it (device, inode, size,
// modification and change times) is the one taken before it was read: an edit moves the change
// time, which no program can set back (on file systems that keep one: exFAT and FAT keep only the
// modification time). A file is learned only once its change time has settled
// (common::identity_settled) against a time taken on the clock of its own file system before it
// was read: a rewrite within the same clock tick could otherwise keep every field, and a file
// server's clock may run behind this machine's.
//
// Kept in the coding root as ".known_files" and written whole when a run learned something new.
// Every fact in it can be learned again by reading the file, so a table that is absent, damaged
// or of another layout is taken as knowing nothing. Two runs at once each write what they saw;
// whichever lands last is as true as the other. Paths are absolute and normal (see
// common::absolute_normal_path), whatever form the run names them in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/file_identity.hpp"
#include "common/file_system_clock.hpp"
#include "common/thread_safety.hpp"

namespace nurvex::host {

struct KnownFile {
  common::FileIdentity identity;  // the file as it was before it was read
  bool binary = false;
  std::string content_hash;  // common::file_content_hash's hex; empty: not hashed

  friend bool operator==(const KnownFile&, const KnownFile&) = default;
};

class KnownFiles {
 public:
  // The time now on the clock of the file system that holds a folder, or nullopt when it cannot
  // be told there (common::file_system_now; tests give their own).
  using FileSystemClock = std::function<std::optional<std::chrono::system_clock::time_point>(
      const std::filesystem::path& folder)>;

  // Reads the table of the coding root, if there is one.
  explicit KnownFiles(const std::filesystem::path& coding_root,
                      FileSystemClock clock = common::file_system_now);

  // What an earlier run learned of the file while it had this identity; nullopt when it changed
  // since or was never learned.
  std::optional<KnownFile> earlier(const std::string& path, const common::FileIdentity& identity) const;

  // Called before the file is read to learn it: takes the time on the clock of the file's file
  // system, once per file system (in the coding root when it lies there, else in the file's
  // folder; where neither can tell, this machine's clock). Whether what is read of the file from
  // now on can be learned: its change time settled before that time.
  bool before_reading(const std::string& path, const common::FileIdentity& identity);

  // Keeps what this run learned of the file: one settled before a time taken on its file system
  // (before_reading), or with the identity an earlier run learned. Several threads may learn at
  // once.
  void learn(const std::string& path, const KnownFile& known);
  // What this run learned of the file so far.
  std::optional<KnownFile> learned(const std::string& path) const;

  // Writes the table, when this run learned something that was not known or did not meet a file
  // known under `walked_folders` (given as the run names them): what this run learned, and what
  // earlier runs learned of files elsewhere. Best effort: a table that cannot be written is
  // learned again next time.
  void save(const std::vector<std::string>& walked_folders) const;

 private:
  // The absolute normal form of a path as the run names it.
  std::string key(const std::string& path) const;
  // The time now on the clock of the file's file system (before_reading).
  std::chrono::system_clock::time_point file_system_now(const std::string& path,
                                                        const common::FileIdentity& identity) const;

  std::filesystem::path coding_root_;
  std::filesystem::path table_path_;
  std::string working_folder_;  // taken once: the run does not move
  FileSystemClock clock_;
  std::unordered_map<std::string, KnownFile> earlier_;  // read only after construction

  mutable common::Mutex mutex_;
  std::unordered_map<std::string, KnownFile> learned_ GUARDED_BY(mutex_);
  bool news_ GUARDED_BY(mutex_) = false;  // something learned differs from earlier_
  // Device -> the time taken on that file system's clock before any of its files was read.
  std::unordered_map<std::uint64_t, std::chrono::system_clock::time_point> file_system_times_
      GUARDED_BY(mutex_);
};

}  // namespace nurvex::host
