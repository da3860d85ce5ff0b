#pragma once
// What earlier `nurvex index` runs learned of the files they read, so that a file left as it was
// costs one stat: whether its first bytes hold a NUL (binary) and the content hash of its text.
// What is known of a file holds only while the file system's record of it (device, inode, size,
// modification and change times) is the one taken before it was read: any edit moves the change
// time, which no program can set back. A file is learned only once its change time has settled
// (common::identity_settled, against the time this run started): a rewrite within the same clock
// tick could otherwise keep every field.
//
// Kept in the coding root as ".known_files" and written whole when a run learned something new.
// Every fact in it can be learned again by reading the file, so a table that is absent, damaged
// or of another layout is taken as knowing nothing. Two runs at once each write what they saw;
// whichever lands last is as true as the other. Paths are absolute and normal (see
// common::absolute_normal_path), whatever form the run names them in.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/file_identity.hpp"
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
  // Reads the table of the coding root, if there is one. Files whose change time settled before
  // `started` (the run's start, before any file was looked at) can be learned.
  explicit KnownFiles(const std::filesystem::path& coding_root,
                      std::chrono::system_clock::time_point started = std::chrono::system_clock::now());

  // What an earlier run learned of the file while it had this identity; nullopt when it changed
  // since or was never learned.
  std::optional<KnownFile> earlier(const std::string& path, const common::FileIdentity& identity) const;

  // Keeps what this run learned of the file (a settled one only). Several threads may learn at once.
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

  std::filesystem::path table_path_;
  std::string working_folder_;  // taken once: the run does not move
  std::chrono::system_clock::time_point started_;
  std::unordered_map<std::string, KnownFile> earlier_;  // read only after construction

  mutable common::Mutex mutex_;
  std::unordered_map<std::string, KnownFile> learned_ GUARDED_BY(mutex_);
  bool news_ GUARDED_BY(mutex_) = false;  // something learned differs from earlier_
};

}  // namespace nurvex::host
