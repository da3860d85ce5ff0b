#pragma once
// A store root's write lock (common/file_lock.hpp) as one store object takes it, knowing whether
// it holds it now: a read inside the store's own change (which holds the lock) must not wait for
// the lock, while a read outside may (journaled_files.hpp's rebuild_lock).
//
// Not thread-safe: the owning store uses it under its own lock.
#include <filesystem>
#include <optional>
#include <utility>

#include "common/file_lock.hpp"

namespace nurvex::common {

class RootWriteLock {
 public:
  explicit RootWriteLock(std::filesystem::path lock_file) : lock_file_(std::move(lock_file)) {}

  // The lock, held until the guard goes.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) --owner_->held_;
    }

   private:
    friend class RootWriteLock;
    explicit Guard(RootWriteLock& owner) : owner_(&owner), lock_(owner.lock_file_) { ++owner_->held_; }
    RootWriteLock* owner_;
    FileLock lock_;
  };

  Guard hold() { return Guard(*this); }
  bool held() const { return held_ > 0; }
  // The lock for a reader that must wait for writers, unless this store holds it already. A
  // reader that cannot take it (a store the user may only read) goes on without it: writers
  // replace files whole, so it only misses the wait. The first such reader of the process says
  // so in one line on standard error; writes still need the lock and fail without it.
  std::optional<FileLock> unless_held() const;
  const std::filesystem::path& lock_file() const { return lock_file_; }

 private:
  std::filesystem::path lock_file_;
  int held_ = 0;
};

}  // namespace nurvex::common
