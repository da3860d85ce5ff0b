#pragma once
// The files of one kind that an object keeps parsed in memory while other writers (other
// objects, other processes) share them on disk.
//
// Reads: the last parsed content of a file is handed out again while the file on disk is
// provably the one it was made from: its identity (device, inode, size, modification and change
// times) is unchanged, and until that identity has settled (identity_settled) its bytes are
// still those parsed. Otherwise the file is read again. A read that fails is never kept.
//
// Changes: outside a batch, modify applies a change to a copy of the file's current content and
// writes it at once (the caller holds the root's write lock across it). In a batch, changes are
// made to the content held in memory and remembered; flush (under the write lock) writes each
// changed file once: the held content when the file is still the one it came from, else the
// file's new content with the remembered changes made again, so no writer loses another's
// changes. A file read as empty because it was damaged is kept under another name beside it
// (keep_damaged_file) before it is first replaced.
//
// Not thread-safe: the owner calls it under its own lock.
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/file_identity.hpp"
#include "common/files.hpp"
#include "common/first_error.hpp"
#include "common/log.hpp"
#include "common/text_sink.hpp"

namespace nurvex::common {

template <typename T>
class HeldFiles {
 public:
  using Snapshot = std::shared_ptr<const T>;

  // What a fresh read of a file gives.
  struct Parsed {
    std::shared_ptr<T> value;
    bool keep = false;     // may be held while the file stays as it is
    bool damaged = false;  // something unusable that read as empty: keep it before replacing it
  };
  // What a change did: nothing, or changed the content in a form that reads back from the
  // written text as it is (Exact) or only after a round trip through the text (Inexact).
  enum class Change { None, Exact, Inexact };
  // Must be safe to run again on other content (a batch replays it): it captures copies.
  using Changer = std::function<Change(T&)>;
  // How a batch makes a change again on another writer's content, given the batch's own
  // content as it stood before the file was read again. Lets a large change move its data into
  // the content instead of keeping a copy for a replay that is rarely needed: the replay takes
  // the data back from the batch's content.
  using Replay = std::function<Change(T& content, const T& batch)>;
  // parse(path, read) and text(value, sink), which hands the file's text over in parts; parse's
  // errors reach the reader.
  using Parse = std::function<Parsed(const std::filesystem::path&, const ReadResult&)>;
  using Text = std::function<void(const T&, const TextSink&)>;

  // At most `capacity` files are kept between batches; the least recently used goes first.
  HeldFiles(std::size_t capacity, Parse parse, Text text, std::string logger_name)
      : capacity_(capacity),
        parse_(std::move(parse)),
        text_(std::move(text)),
        logger_(std::move(logger_name)) {}

  // The file's content (in a batch: with the batch's changes).
  Snapshot load(const std::filesystem::path& path) {
    if (auto held = find(path); held != entries_.end() && held->pinned) {
      if (held->read_error) std::rethrow_exception(held->read_error);
      return touch(held);
    }
    return read_current(path).value;
  }

  // Applies the change; returns whether it changed anything. Outside a batch the changed
  // content is written now, or (write false) only held in memory, which a later write of the
  // same file includes unless the file changed meanwhile. Write errors reach the caller and
  // leave the held content as it was.
  bool modify(const std::filesystem::path& path, Changer change, bool write = true) {
    if (batching_) return modify_in_batch(path, std::move(change), std::nullopt);
    return modify_now(path, change, write);
  }

  // The same for a change that runs once only (it may move its data into the content); in a
  // batch, `replay` is what a flush makes again on another writer's content.
  bool modify(const std::filesystem::path& path, Changer change, Replay replay) {
    if (batching_) return modify_in_batch(path, std::move(change), std::move(replay));
    return modify_now(path, change, true);
  }

  // Makes the value the file's whole content, whatever the file holds now (it is not read).
  // Outside a batch it is written at once; `exact` says whether it reads back as it is.
  void replace(const std::filesystem::path& path, const T& value, bool exact) {
    auto copy = std::make_shared<T>(value);
    if (batching_) {
      forget(path);
      Entry entry = make_entry(path, std::nullopt, std::move(copy), std::nullopt);
      entry.pinned = true;
      entry.replaced = true;
      entry.pending.push_back([](T&, const T&) { return Change::Exact; });
      if (!exact) take_read_back_form(entry);
      entries_.push_front(std::move(entry));
      return;
    }
    std::string text = whole_text(*copy);
    write_file_atomic(path, text);
    forget(path);
    if (auto identity = file_identity(path); identity && exact) {
      insert(make_entry(path, identity, std::move(copy), std::move(text)));
    }
  }

  // Drops what is held for the file (a batch's unwritten changes included).
  void forget(const std::filesystem::path& path) {
    if (auto held = find(path); held != entries_.end()) entries_.erase(held);
  }

  bool batching() const { return batching_; }
  void begin_batch() { batching_ = true; }

  // Writes each file changed in the batch since the last flush (caller holds the write lock).
  // A file that fails keeps its changes for the next flush; the first error is thrown after
  // every file was tried.
  void flush() {
    FirstError first_error;
    for (Entry& entry : entries_) {
      if (!entry.pinned || entry.pending.empty()) continue;
      first_error.run([&] { flush_entry(entry); });
    }
    first_error.rethrow();
  }

  // Leaves the batch. Files flushed become ordinary snapshots; changes a failed flush could not
  // write are dropped, so the next read sees the file as it is.
  void end_batch() {
    batching_ = false;
    const auto now = std::chrono::system_clock::now();
    for (auto it = entries_.begin(); it != entries_.end();) {
      const bool provable = it->identity && (it->text || identity_settled(*it->identity, now));
      const bool drop = it->pinned && (!it->pending.empty() || it->read_error || !provable);
      it->pinned = false;
      it = drop ? entries_.erase(it) : std::next(it);
    }
    trim();
  }

 private:
  struct Entry {
    std::filesystem::path path;
    std::optional<FileIdentity> identity;  // of the file the value came from; nullopt: unknown
    std::shared_ptr<T> value;
    std::optional<std::string> text;  // the file's bytes, kept until the identity settles
    bool pinned = false;              // held by a batch: neither re-read nor dropped
    bool damaged = false;             // the file the value came from was damaged
    bool replaced = false;            // the value replaces the file whatever it holds now
    std::vector<Replay> pending;      // the batch's changes not yet written
    std::exception_ptr read_error;    // the content would not read back from its own text
  };
  using Entries = std::list<Entry>;

  static Entry make_entry(const std::filesystem::path& path,
                          std::optional<FileIdentity> identity, std::shared_ptr<T> value,
                          std::optional<std::string> text) {
    Entry entry;
    entry.path = path;
    entry.identity = identity;
    entry.value = std::move(value);
    entry.text = std::move(text);
    return entry;
  }

  struct Current {
    std::shared_ptr<T> value;
    std::optional<FileIdentity> identity;  // set when the file did not change while read
    std::optional<std::string> text;       // its bytes while its identity is unsettled
    bool damaged = false;
  };

  typename Entries::iterator find(const std::filesystem::path& path) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path) return it;
    }
    return entries_.end();
  }

  std::shared_ptr<T> touch(typename Entries::iterator held) {
    entries_.splice(entries_.begin(), entries_, held);
    return entries_.front().value;
  }

  void insert(Entry entry) {
    entries_.push_front(std::move(entry));
    trim();
  }

  // Drops the least recently used files held outside a batch beyond the capacity.
  void trim() {
    std::size_t unpinned = 0;
    for (const Entry& entry : entries_) unpinned += entry.pinned ? 0 : 1;
    for (auto it = entries_.end(); unpinned > capacity_ && it != entries_.begin();) {
      --it;
      if (it->pinned) continue;
      it = entries_.erase(it);
      --unpinned;
    }
  }

  // The file's content now: held when provably unchanged, else read (and held when it may be).
  Current read_current(const std::filesystem::path& path) {
    const auto now = std::chrono::system_clock::now();
    const std::optional<FileIdentity> before = file_identity(path);
    auto held = find(path);
    if (held != entries_.end() && (!before || held->identity != *before)) {
      entries_.erase(held);
      held = entries_.end();
    }
    if (held != entries_.end() && !held->text) return {touch(held), before, std::nullopt, false};

    ReadResult read = before && *before == ABSENT_FILE
                          ? ReadResult{std::nullopt, ReadFailure::Missing}
                          : read_regular_file(path);
    const bool unchanged_while_read = before && file_identity(path) == before;
    if (held != entries_.end()) {
      if (unchanged_while_read && read.bytes && *read.bytes == *held->text) {
        std::optional<std::string> text = held->text;
        if (identity_settled(*held->identity, now)) held->text.reset(), text.reset();
        return {touch(held), before, std::move(text), false};
      }
      entries_.erase(held);
    }

    Parsed parsed = parse_(path, read);
    std::optional<std::string> text;
    if (unchanged_while_read && !identity_settled(*before, now)) text = std::move(read.bytes);
    if (parsed.keep && unchanged_while_read) {
      insert(make_entry(path, before, parsed.value, text));
    }
    return {std::move(parsed.value), unchanged_while_read ? before : std::nullopt,
            std::move(text), parsed.damaged};
  }

  // modify outside a batch: the change made to a copy of the current content, written now.
  bool modify_now(const std::filesystem::path& path, const Changer& change, bool write) {
    Current current = read_current(path);
    auto value = std::make_shared<T>(*current.value);  // held snapshots never change
    const Change changed = change(*value);
    if (changed == Change::None) return false;
    if (!write) {
      if (changed == Change::Exact && current.identity) {
        forget(path);
        insert(make_entry(path, current.identity, std::move(value), std::move(current.text)));
      }
      return true;
    }
    std::string text = whole_text(*value);
    if (current.damaged) keep_damaged(path);
    write_file_atomic(path, text);
    forget(path);
    if (changed == Change::Exact) {
      if (auto identity = file_identity(path)) {
        insert(make_entry(path, identity, std::move(value), std::move(text)));
      }
    }
    return true;
  }

  // modify in a batch: the change made to the held content; its replay (by default, the change
  // itself) kept for the flush.
  bool modify_in_batch(const std::filesystem::path& path, Changer change,
                       std::optional<Replay> replay) {
    auto held = find(path);
    if (held == entries_.end() || !held->pinned) {
      Current current = read_current(path);
      forget(path);
      Entry entry = make_entry(path, current.identity, std::move(current.value),
                               std::move(current.text));
      entry.pinned = true;
      entry.damaged = current.damaged;
      entries_.push_front(std::move(entry));
      held = entries_.begin();
    }
    Entry& entry = *held;
    if (entry.read_error) std::rethrow_exception(entry.read_error);
    // A reader may still hold the content: change a copy then.
    if (entry.value.use_count() > 1) entry.value = std::make_shared<T>(*entry.value);
    const Change changed = change(*entry.value);
    if (changed == Change::None) return false;
    if (changed == Change::Inexact) take_read_back_form(entry);
    if (!replay) {
      replay = [change = std::move(change)](T& content, const T&) { return change(content); };
    }
    entry.pending.push_back(std::move(*replay));
    return true;
  }

  // Makes the held content what a read of its own text gives, as the next call made outside
  // a batch would see it.
  void take_read_back_form(Entry& entry) {
    try {
      const ReadResult reread{whole_text(*entry.value), ReadFailure::Missing};
      entry.value = parse_(entry.path, reread).value;
    } catch (...) {
      entry.read_error = std::current_exception();
    }
  }

  void flush_entry(Entry& entry) {
    const auto now = std::chrono::system_clock::now();
    bool unchanged = entry.replaced ||
                     (entry.identity && file_identity(entry.path) == entry.identity);
    if (unchanged && !entry.replaced && !identity_settled(*entry.identity, now)) {
      // Too recent to tell by identity: the bytes tell, when they were kept.
      const ReadResult read = entry.text ? read_regular_file(entry.path) : ReadResult{};
      unchanged = entry.text && read.bytes && *read.bytes == *entry.text;
    }
    if (!unchanged) {
      // Someone else wrote the file: make the batch's changes again on what it holds now.
      const std::shared_ptr<const T> batch = entry.value;
      Parsed fresh = parse_(entry.path, read_regular_file(entry.path));
      entry.value = fresh.value.use_count() > 1 ? std::make_shared<T>(*fresh.value)
                                                : std::move(fresh.value);
      entry.damaged = fresh.damaged;
      entry.read_error = nullptr;
      for (const Replay& replay : entry.pending) {
        try {
          if (replay(*entry.value, *batch) == Change::Inexact) take_read_back_form(entry);
        } catch (const std::exception& error) {
          logger_.warning("a change no longer applies to " + entry.path.string() +
                          ", which another writer changed: " + error.what());
        }
      }
    }
    if (entry.damaged) keep_damaged(entry.path);
    // Written as it is made: a batch's files are the large ones.
    write_file_atomic(entry.path, [&](const TextSink& sink) { text_(*entry.value, sink); });
    entry.identity = file_identity(entry.path);
    // Not kept (it may be large): a flush within the unsettled time reads the file again.
    entry.text.reset();
    entry.damaged = false;
    entry.replaced = false;
    entry.pending.clear();
  }

  std::string whole_text(const T& value) const {
    return common::whole_text([&](const TextSink& sink) { text_(value, sink); });
  }

  void keep_damaged(const std::filesystem::path& path) {
    const std::filesystem::path kept = keep_damaged_file(path);
    logger_.warning(path.string() + " was damaged and read as empty; it is kept as " +
                    kept.string() + " before being replaced");
  }

  std::size_t capacity_;
  Parse parse_;
  Text text_;
  Logger logger_;
  Entries entries_;  // most recently used first
  bool batching_ = false;
};

}  // namespace nurvex::common
