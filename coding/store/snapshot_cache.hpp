#pragma once
// The last parsed content of the store's files, kept as immutable snapshots and handed out
// again while the file on disk is provably the one they were made from: its identity (device,
// inode, size, modification and change times) is unchanged, and, until that identity has
// settled (see identity_settled), its bytes are still those parsed. A read that fails is never
// kept. Not thread-safe: the store calls it under its own lock.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "coding/store/file_identity.hpp"
#include "common/files.hpp"

namespace nurvex::coding::store::detail {

template <typename T>
class SnapshotCache {
 public:
  using Snapshot = std::shared_ptr<const T>;

  // What a fresh read of the file gives, and whether it may be kept (a missing file or text
  // read as a fallback value is not).
  struct Parsed {
    Snapshot value;
    bool keep = false;
  };

  // At most `capacity` files are kept; the least recently used one is dropped.
  explicit SnapshotCache(std::size_t capacity) : capacity_(capacity) {}

  // The file's content as parse(const common::ReadResult&) -> Parsed makes it from a fresh
  // read, taken from the cache when the file is unchanged. parse's errors reach the caller.
  template <typename Parse>
  Snapshot load(const std::filesystem::path& path, Parse&& parse) {
    const auto now = std::chrono::system_clock::now();
    const std::optional<FileIdentity> before = regular_file_identity(path);
    auto held = find(path);
    if (held != entries_.end() && (!before || held->identity != *before)) {
      entries_.erase(held);
      held = entries_.end();
    }
    if (held != entries_.end() && !held->text) return touch(held);

    common::ReadResult read = common::read_regular_file(path);
    const bool unchanged_while_read = before && regular_file_identity(path) == before;
    if (held != entries_.end()) {
      if (unchanged_while_read && read.bytes && *read.bytes == *held->text) {
        if (identity_settled(held->identity, now)) held->text.reset();
        return touch(held);
      }
      entries_.erase(held);
    }

    Parsed parsed = parse(static_cast<const common::ReadResult&>(read));
    if (parsed.keep && unchanged_while_read) {
      std::optional<std::string> text;
      if (!identity_settled(*before, now)) text = std::move(read.bytes);
      insert(path, *before, parsed.value, std::move(text));
    }
    return parsed.value;
  }

  // The store has just replaced the file with `text`, whose fresh read gives `value`;
  // nullptr when that value is not known, which drops what was kept.
  void saved(const std::filesystem::path& path, std::string text, Snapshot value) {
    forget(path);
    if (!value) return;
    const std::optional<FileIdentity> identity = regular_file_identity(path);
    if (identity) insert(path, *identity, std::move(value), std::move(text));
  }

  void forget(const std::filesystem::path& path) {
    if (auto held = find(path); held != entries_.end()) entries_.erase(held);
  }

 private:
  struct Entry {
    std::filesystem::path path;
    FileIdentity identity;
    Snapshot value;
    std::optional<std::string> text;  // the bytes parsed, kept until the identity settles
  };
  using Entries = std::list<Entry>;

  typename Entries::iterator find(const std::filesystem::path& path) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path) return it;
    }
    return entries_.end();
  }

  Snapshot touch(typename Entries::iterator held) {
    entries_.splice(entries_.begin(), entries_, held);
    return entries_.front().value;
  }

  void insert(const std::filesystem::path& path, const FileIdentity& identity, Snapshot value,
              std::optional<std::string> text) {
    entries_.push_front(Entry{path, identity, std::move(value), std::move(text)});
    while (entries_.size() > capacity_) entries_.pop_back();
  }

  std::size_t capacity_;
  Entries entries_;  // most recently used first
};

}  // namespace nurvex::coding::store::detail
