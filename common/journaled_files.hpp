#pragma once
// The large files of a store (an agent's records and vectors, the chunk registry, the embedding
// cache) as an owner keeps them while other writers (other objects, other processes) share them
// on disk. Such a file is read through its mirror (mirror_file.hpp) and its journal (journal.hpp),
// and changed by appending to its journal, so that what a call costs follows what it touches,
// not the size of the file; the file is written whole again (folded) once its journal has grown
// to a share of it, so the journal stays short to read.
//
// Table is the file's content in memory (float_list_table.hpp is one); it makes its changes
// through its own methods, which note them for the journal:
//   std::shared_ptr<Table> copy() const;
//   void replay(std::string_view entry, const std::shared_ptr<const void>& owner);
//   and, to have a journal's entries read on several threads before they are made in order:
//   static Entry prepare_entry(std::string_view entry);   // needs no table; throws as replay
//   void replay_prepared(Entry entry, const std::shared_ptr<const void>& owner);
//   bool has_changes() const; std::size_t change_size() const;
//   std::string take_changes(); void drop_changes();
//   void write_file(const std::filesystem::path& file) const;   // the file whole, then its mirror
//   and, to keep an image of its journal (journal_image_path) that readers map instead of
//   replaying the journal up to where the image was made:
//   std::optional<Imaged> with_journal_image(const std::filesystem::path& file) const;
//       // this table (the file without its journal) under the image: {table, nonce, end}
//   std::shared_ptr<Table> write_journal_image(const std::filesystem::path& file,
//                                              std::uint64_t nonce, std::size_t end) const;
//       // the image of this table as the journal `nonce` holds it up to `end`; the table read
//       // back from it, or nullptr when it could not be written
//
// Reads: the table last made of a file is handed out again while the file is the same version
// (its identity is unchanged) after the journal's new entries, if any, are made on it; otherwise
// it is opened again, from the mirror when that belongs to the file, else by reading the file
// (which writes the mirror). A reader that finds no usable mirror takes the store's write lock
// (rebuild_lock) before reading the file, so that it waits for a writer that is writing the file
// and its mirror instead of reading the file needlessly.
//
// A writer that keeps an image writes it after an append once the journal has grown by
// JournalPolicy::image_step since the last image (or by half the image, when that is more, up to
// four steps), and drops it when the file is written whole; a reader lays the image over the file
// when it names the journal the reader finds, and replays only the entries after it.
//
// Changes: outside a batch, modify makes the change on the current table (the caller holds the
// store's write lock across it) and appends it to the journal at once, durable before modify
// returns, or writes the file whole when the journal would outgrow its share. Small files are
// always written whole, exactly as before there were journals. In a batch, changes are made to
// the table held in memory and remembered; flush (under the write lock) writes each changed file's
// changes once: when the file and its journal are still those the table came from, as they are;
// else the remembered changes are made again on the file's new content, so no writer loses
// another's changes. A file read as empty because it was damaged is kept under another name
// beside it (keep_damaged_file) before it is first written whole; so is a journal with an entry
// that cannot be read (every reader stops before that entry). A whole write that finds the text
// the mirror names for an item not to be that item (MirrorMismatchError, mirror_ranges.hpp)
// removes the mirror, reads the file again (which makes the mirror anew) and makes its changes
// again on it.
//
// Not thread-safe: the owner calls it under its own lock.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/file_identity.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/first_error.hpp"
#include "common/freed_memory.hpp"
#include "common/journal.hpp"
#include "common/log.hpp"
#include "common/mirror_file.hpp"
#include "common/mirror_ranges.hpp"
#include "common/parallel_for.hpp"
#include "common/store_folders.hpp"

namespace nurvex::common {

// When a file's changes go to its journal and when the file is written whole instead. Every
// reader replays the journal, so it is kept small next to the file: what opening the file costs
// follows the file's content, not the history of its changes.
struct JournalPolicy {
  // A file (with its journal and the change) smaller than this is always written whole.
  std::size_t whole_below = 256u << 10;
  // The journal may grow to this share of the file, to at least min_bytes (but never past the
  // file's own size) and whole_below, and to at most max_bytes.
  double share = 0.25;
  std::size_t min_bytes = 0;
  std::size_t max_bytes = 64u << 20;
  // Appends are on the disk before a change returns. Only a cache, whose lost entries are made
  // again, may do without (a cut entry ends its journal all the same).
  bool durable = true;
  // For a table that keeps an image of its journal: the journal growth after which a writer
  // writes the image again (or half the image when that is more, up to four steps).
  std::size_t image_step = 256u << 10;
};

// For the large files (records, the chunk registry, vectors, the embedding cache): an eighth of
// the file, so that a reader replays (and checks) little beside what it maps, but never less
// than a few megabytes, so that a file stored one call at a time from empty is written whole a
// few times, not once per eighth of growth.
inline constexpr JournalPolicy LARGE_FILE_JOURNAL_POLICY{.share = 0.125,
                                                         .min_bytes = std::size_t{4} << 20};

// Lowers (or restores, with 0) every policy's whole_below, and its min_bytes to `floor` (the same
// by default), so that tests can make small files use their journals and fold them.
void set_journal_whole_below_for_tests(std::size_t bytes, std::size_t floor = 0);
std::size_t journal_whole_below(const JournalPolicy& policy);
// The size the journal may always grow to.
std::size_t journal_floor(const JournalPolicy& policy);
// The journal growth after which its image is written again (tests lower it with the floor).
std::size_t journal_image_step(const JournalPolicy& policy);

namespace detail {

template <typename Table>
concept PreparesEntries = requires(std::string_view payload) { Table::prepare_entry(payload); };

template <typename Table>
concept KeepsJournalImages = requires(const Table& table, const std::filesystem::path& file) {
  table.with_journal_image(file);
  table.write_journal_image(file, std::uint64_t{0}, std::size_t{0});
};

template <typename Table>
struct PreparedEntry {
  struct type {};
};
template <PreparesEntries Table>
struct PreparedEntry<Table> {
  using type = decltype(Table::prepare_entry(std::string_view()));
};

}  // namespace detail

template <typename Table>
class JournaledFiles {
 public:
  using Snapshot = std::shared_ptr<const Table>;
  // Makes its change through the table's methods; returns whether it changed anything. Must be
  // safe to make again on other content (a batch does so when another writer changed the file):
  // it captures copies.
  using Changer = std::function<bool(Table&)>;
  // How a batch makes a change again on another writer's content, given the batch's own table
  // as it stood before the file was read again: lets a large change move its data into the table
  // instead of keeping a copy for a replay that is rarely needed.
  using Replay = std::function<bool(Table& content, const Table& batch)>;

  struct Opened {
    std::shared_ptr<Table> table;
    bool damaged = false;  // something unusable that read as empty: keep it before replacing it
    bool keep = true;      // may be held while the file stays as it is
  };
  // The table of the file's mirror, when the mirror belongs to that version of the file; or
  // nullptr.
  using FromMirror = std::function<std::shared_ptr<Table>(const std::filesystem::path& file,
                                                          const FileIdentity& identity)>;
  // The table read from the file itself (identity nullopt: something that is not a regular file
  // is there); errors it throws reach the reader.
  using FromFile = std::function<Opened(const std::filesystem::path& file,
                                        const std::optional<FileIdentity>& identity)>;
  // The store's write lock, unless the calling thread holds it already (then nullopt).
  using RebuildLock = std::function<std::optional<FileLock>()>;
  // Says that a damaged file was kept under another name before being replaced.
  using KeptReport = std::function<void(const std::filesystem::path& file,
                                        const std::filesystem::path& kept)>;

  JournaledFiles(std::size_t capacity, FromMirror from_mirror, FromFile from_file,
                 RebuildLock rebuild_lock, JournalPolicy policy, std::string logger_name,
                 KeptReport kept_report = nullptr)
      : capacity_(capacity),
        from_mirror_(std::move(from_mirror)),
        from_file_(std::move(from_file)),
        rebuild_lock_(std::move(rebuild_lock)),
        policy_(policy),
        logger_(std::move(logger_name)),
        kept_report_(std::move(kept_report)) {}

  // The file's content (in a batch: with the batch's changes).
  Snapshot load(const std::filesystem::path& file) {
    if (auto held = find(file); held != entries_.end() && held->pinned) return touch(held)->table;
    return current(file)->table;
  }

  // Makes the change; returns whether it changed anything. Outside a batch the change is
  // written now. Errors reach the caller and leave what is held of the file as it was.
  bool modify(const std::filesystem::path& file, Changer change) {
    if (batching_) return modify_in_batch(file, change, nullptr);
    return modify_now(file, change, true);
  }

  // Outside a batch, the change is only held in memory: a later write of the file includes it,
  // unless another writer changes the file first (then it is dropped). In a batch, as modify.
  bool modify_unwritten(const std::filesystem::path& file, Changer change) {
    if (batching_) return modify_in_batch(file, change, nullptr);
    return modify_now(file, change, false);
  }

  // The same for a change that runs once only (it may move its data into the table); in a batch,
  // `replay` is what a flush makes again on another writer's content.
  bool modify(const std::filesystem::path& file, Changer change, Replay replay) {
    if (batching_) return modify_in_batch(file, change, std::move(replay));
    return modify_now(file, change, true);
  }

 private:
  bool modify_now(const std::filesystem::path& file, const Changer& change, bool write) {
    try {
      return modify_now_once(file, change, write);
    } catch (const MirrorMismatchError& error) {
      drop_mirror(file, error);
      forget(file);
      return modify_now_once(file, change, write);
    }
  }

  bool modify_now_once(const std::filesystem::path& file, const Changer& change, bool write) {
    Entry* entry = current(file);
    // Changed on a copy (tables share what they hold), so that a failure leaves it as it was.
    const Entry before = *entry;
    entry->table = entry->table->copy();
    try {
      if (!change(*entry->table)) {
        *entry = before;
        return false;
      }
      if (write) {
        write_changes(*entry);
        entry->unwritten = false;
      } else {
        entry->unwritten = true;
      }
    } catch (...) {
      *entry = before;
      throw;
    }
    if (transient_ && entry == &*transient_) insert(std::move(*transient_));
    transient_.reset();
    return true;
  }

 public:
  // Makes the change (if any) and writes the file whole now, whatever its journal holds (caller
  // holds the write lock; not in a batch). Errors reach the caller and leave what is held as it
  // was.
  void write_whole(const std::filesystem::path& file, const Changer& change) {
    try {
      write_whole_once(file, change);
    } catch (const MirrorMismatchError& error) {
      drop_mirror(file, error);
      forget(file);
      write_whole_once(file, change);
    }
  }

 private:
  void write_whole_once(const std::filesystem::path& file, const Changer& change) {
    Entry* entry = current(file);
    const Entry before = *entry;
    entry->table = entry->table->copy();
    try {
      if (change) change(*entry->table);
      fold(*entry);
    } catch (...) {
      *entry = before;
      throw;
    }
    if (transient_ && entry == &*transient_) insert(std::move(*transient_));
    transient_.reset();
  }

 public:
  // Makes the table the file's whole content, whatever the file holds now; outside a batch it
  // is written at once.
  void replace(const std::filesystem::path& file, std::shared_ptr<Table> table) {
    Entry entry;
    entry.file = file;
    entry.table = std::move(table);
    entry.base = file_identity(file).value_or(ABSENT_FILE);
    if (batching_) {
      forget(file);
      entry.pinned = true;
      entry.replaced = true;
      entries_.push_front(std::move(entry));
      return;
    }
    fold(entry);  // a failure leaves what is held as it was
    forget(file);
    insert(std::move(entry));
  }

  // Drops what is held for the file (a batch's unwritten changes included).
  void forget(const std::filesystem::path& file) {
    if (auto held = find(file); held != entries_.end()) entries_.erase(held);
  }

  // Removes the file's journal and mirror (after the caller removed the file itself) and forgets
  // it. Throws IoError when the journal cannot be removed.
  void remove_derived(const std::filesystem::path& file) {
    forget(file);
    remove_journal(journal_path(file));
    remove_mirror(file);
    remove_image(file);
  }

  bool batching() const { return batching_; }
  void begin_batch() { batching_ = true; }

  // Writes the changes of each file changed in the batch since the last flush (caller holds the
  // write lock). A file that fails keeps its changes for the next flush; the first error is thrown
  // after every file was tried.
  void flush() {
    FirstError first_error;
    for (Entry& entry : entries_) {
      if (!entry.pinned || (entry.pending.empty() && !entry.replaced)) continue;
      first_error.run([&] { flush_entry(entry); });
    }
    first_error.rethrow();
  }

  // Leaves the batch. Changes a failed flush could not write are dropped, so the next read sees
  // the file as it is.
  void end_batch() {
    batching_ = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      const bool drop = it->pinned && (!it->pending.empty() || it->replaced);
      it->pinned = false;
      it = drop ? entries_.erase(it) : std::next(it);
    }
    trim();
  }

 private:
  struct Entry {
    std::filesystem::path file;
    std::shared_ptr<Table> table;
    FileIdentity base;                    // the version of the file the table was read from
    std::optional<FileIdentity> journal;  // the journal file as last read
    std::uint64_t nonce = 0;              // and which journal it was
    std::size_t journal_end = 0;          // up to where it was made on the table (0: none)
    std::uint64_t image_nonce = 0;        // the journal image last written or read: its journal
    std::size_t image_end = 0;            // and up to where it holds it
    std::size_t image_size = 0;           // and its size in bytes
    bool damaged = false;                 // the file read as empty because it was damaged
    bool journal_damaged = false;         // an entry of the journal could not be read
    bool pinned = false;                  // held by a batch: neither read again nor dropped
    bool replaced = false;                // the table replaces the file whatever it holds
    bool unwritten = false;               // holds changes made in memory only
    std::vector<Replay> pending;          // the batch's changes not yet written
  };
  using Entries = std::list<Entry>;

  typename Entries::iterator find(const std::filesystem::path& file) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->file == file) return it;
    }
    return entries_.end();
  }

  typename Entries::iterator touch(typename Entries::iterator held) {
    entries_.splice(entries_.begin(), entries_, held);
    return entries_.begin();
  }

  typename Entries::iterator insert(Entry entry) {
    entries_.push_front(std::move(entry));
    trim();
    return entries_.begin();
  }

  // Drops the least recently used files held outside a batch beyond the capacity.
  void trim() {
    std::size_t unpinned = 0;
    for (const Entry& entry : entries_) unpinned += entry.pinned ? 0 : 1;
    for (auto it = entries_.end(); unpinned > capacity_ && it != entries_.begin();) {
      --it;
      if (it->pinned || it == entries_.begin()) continue;
      it = entries_.erase(it);
      --unpinned;
    }
  }

  // Copies the table before it changes when a reader may hold it.
  static void writable(Entry& entry) {
    if (entry.table.use_count() > 1) entry.table = entry.table->copy();
  }

  struct OpenedEntry {
    Entry entry;
    bool keep = true;
  };

  // The file's content now: the held table when the file is the same version (with the
  // journal's new entries made on it), else opened afresh. A table that may not be held (the
  // path is not a readable file) stays in transient_ until the next call.
  Entry* current(const std::filesystem::path& file) {
    transient_.reset();
    for (int attempt = 0;; ++attempt) {
      const std::optional<FileIdentity> identity = file_identity(file);
      auto held = find(file);
      if (held != entries_.end() && identity && held->base == *identity && catch_up(*held)) {
        return &*touch(held);
      }
      if (held != entries_.end()) entries_.erase(held);
      std::optional<OpenedEntry> opened = open(file, identity);
      if (opened) {
        if (!opened->keep) {
          transient_ = std::move(opened->entry);
          return &*transient_;
        }
        return &*insert(std::move(opened->entry));
      }
      // The file changed while it was opened: look again (a writer is busy with it).
      if (attempt >= 8) throw IoError("cannot read " + file.string() + ": it keeps changing");
    }
  }

  // Opens the file as it is: nullopt when it changed meanwhile.
  std::optional<OpenedEntry> open(const std::filesystem::path& file,
                                  const std::optional<FileIdentity>& identity) {
    OpenedEntry opened;
    Entry& entry = opened.entry;
    entry.file = file;
    entry.base = identity.value_or(ABSENT_FILE);
    const auto take = [&](Opened read) {
      entry.table = std::move(read.table);
      entry.damaged = read.damaged;
      opened.keep = read.keep && identity.has_value();
    };
    if (!identity || *identity == ABSENT_FILE) {
      take(from_file_(file, identity));
    } else if (auto mirrored = from_mirror_(file, *identity)) {
      entry.table = std::move(mirrored);
    } else {
      std::optional<FileLock> lock = rebuild_lock_ ? rebuild_lock_() : std::nullopt;
      if (lock && file_identity(file) != identity) return std::nullopt;
      if (auto mirrored_now = lock ? from_mirror_(file, *identity) : nullptr) {
        entry.table = std::move(mirrored_now);
      } else {
        take(from_file_(file, identity));
      }
    }
    if constexpr (IMAGES) {
      if (identity && !entry.damaged && over_image(entry)) return opened;
    }
    if (identity && !catch_up(entry)) return std::nullopt;
    return opened;
  }

  static constexpr bool IMAGES = detail::KeepsJournalImages<Table>;

  // Lays the journal image over the table read from the file and replays the journal after it;
  // false (the entry as it was) when there is no image that fits, or the journal is no longer
  // the one it follows.
  bool over_image(Entry& entry) {
    auto imaged = entry.table->with_journal_image(entry.file);
    if (!imaged) return false;
    Entry trial = entry;
    trial.table = std::move(imaged->table);
    trial.nonce = trial.image_nonce = imaged->nonce;
    trial.journal_end = trial.image_end = imaged->end;
    trial.image_size = image_size(entry.file);
    if (trial.journal_end == 0 || !catch_up(trial)) return false;
    entry = std::move(trial);
    return true;
  }

  // Writes the journal image once the journal has grown by the image step since the last one.
  // The change is in the journal already: a failure only leaves the image behind (logged).
  void write_image(Entry& entry) {
    const std::size_t imaged = entry.image_nonce == entry.nonce ? entry.image_end : 0;
    // Written again once the journal has grown by the step, or by half the image when that is
    // more: writing a large image (large records changed a little) costs at most twice what the
    // journal grew. But never past four steps: what lies after the image is what every process
    // that opens the file replays and holds.
    const std::size_t least = journal_image_step(policy_);
    const std::size_t step = std::clamp(entry.image_size / 2, least, 4 * least);
    if (entry.journal_end < imaged + step) return;
    entry.image_nonce = entry.nonce;
    entry.image_end = entry.journal_end;
    try {
      if (auto read_back = entry.table->write_journal_image(entry.file, entry.nonce,
                                                            entry.journal_end)) {
        entry.table = std::move(read_back);
      }
      entry.image_size = image_size(entry.file);
    } catch (const std::exception& error) {
      logger_.warning("cannot write the journal image of " + entry.file.string() + ": " +
                      error.what());
    }
  }

  static std::size_t image_size(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(journal_image_path(file), error);
    return error ? 0 : static_cast<std::size_t>(size);
  }

  void remove_image(const std::filesystem::path& file) {
    if constexpr (IMAGES) {
      try {
        remove_file(journal_image_path(file));
      } catch (const std::exception& error) {
        logger_.warning(error.what());
      }
    }
  }

  // A table that can read a journal entry without itself (Table::prepare_entry) has the
  // entries of a long journal read on several threads, then makes them in order.
  static constexpr bool PREPARES = detail::PreparesEntries<Table>;
  struct Prepared {
    std::optional<typename detail::PreparedEntry<Table>::type> entry;
    std::exception_ptr failure;  // what reading it threw: it ends the journal when it is reached
  };

  static std::vector<Prepared> prepare(const std::vector<std::string_view>& payloads) {
    if constexpr (!PREPARES) {
      return {};
    } else {
      std::vector<Prepared> prepared(payloads.size());
      parallel_for(payloads.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t n = begin; n < end; ++n) {
          try {
            prepared[n].entry.emplace(Table::prepare_entry(payloads[n]));
          } catch (const std::bad_alloc&) {
            throw;
          } catch (...) {
            prepared[n].failure = std::current_exception();
          }
        }
      });
      return prepared;
    }
  }

  // Makes the journal's new entries on the held table; false when the journal is not the one
  // the table followed, or the file is no longer the version the table came from (the file must
  // be opened again).
  bool catch_up(Entry& entry) {
    if (!catch_up_journal(entry)) return false;
    // A writer that folded after the file was looked at has removed or replaced the journal
    // just read: without the new version, its changes would be missed.
    return file_identity(entry.file) == entry.base;
  }

  bool catch_up_journal(Entry& entry) {
    if (entry.journal_damaged) return true;  // every reader stops before the damaged entry
    const std::filesystem::path path = journal_path(entry.file);
    const std::optional<FileIdentity> now = file_identity(path);
    if (now && entry.journal && *now == *entry.journal) return true;
    if (now && *now == ABSENT_FILE) {
      if (entry.journal_end != 0) return false;
      entry.journal = now;
      return true;
    }
    std::optional<JournalRead> read =
        entry.journal_end == 0
            ? read_journal(path, entry.base)
            : read_journal(path, entry.base, entry.journal_end, entry.nonce);
    if (!read) {
      if (entry.journal_end != 0) return false;
      entry.journal = now;  // a journal of an earlier version of the file: nothing of ours
      return true;
    }
    // Changes held in memory only go when another writer changed the file.
    if (entry.unwritten && !read->payloads.empty()) return false;
    if (!read->payloads.empty()) writable(entry);
    std::vector<Prepared> prepared = prepare(read->payloads);
    for (std::size_t n = 0; n < read->payloads.size(); ++n) {
      try {
        if constexpr (PREPARES) {
          if (prepared[n].failure) std::rethrow_exception(prepared[n].failure);
          entry.table->replay_prepared(std::move(*prepared[n].entry), read->file);
        } else {
          entry.table->replay(read->payloads[n], read->file);
        }
      } catch (const std::bad_alloc&) {
        throw;  // memory ran out: the entry may be sound, and dropping it would lose changes
      } catch (const std::exception& error) {
        logger_.error("the journal " + path.string() + " holds an entry that cannot be read (" +
                      error.what() + "); it ends there");
        entry.journal_damaged = true;
        break;
      }
    }
    entry.table->drop_changes();
    // Read through once: what the table keeps of it (lists left in the mapping) comes back from
    // the page cache when touched, so a long journal does not stay in the process's memory.
    read->file->release_pages();
    entry.nonce = read->nonce;
    entry.journal_end = read->end;
    entry.journal = read->file->identity();
    return true;
  }

  bool modify_in_batch(const std::filesystem::path& file, const Changer& change, Replay replay) {
    Entry* held = nullptr;
    if (auto found = find(file); found != entries_.end() && found->pinned) {
      held = &*found;
    } else {
      held = current(file);
      if (transient_ && held == &*transient_) {
        held = &*insert(std::move(*transient_));
        transient_.reset();
      }
      held->pinned = true;
    }
    Entry& entry = *held;
    writable(entry);
    if (!change(*entry.table)) return false;
    if (!replay) replay = [change](Table& content, const Table&) { return change(content); };
    entry.pending.push_back(std::move(replay));
    return true;
  }

  void flush_entry(Entry& entry) {
    if (!entry.replaced) {
      const std::optional<FileIdentity> now = file_identity(entry.file);
      const bool unchanged = now && *now == entry.base &&
                             file_identity(journal_path(entry.file)) == entry.journal;
      // Someone else wrote the file: make the batch's changes again on what it holds now.
      if (!unchanged) read_again(entry, "which another writer changed");
    }
    try {
      write_changes(entry);
    } catch (const MirrorMismatchError& error) {
      if (entry.replaced) throw;  // a table that replaces the file copies nothing from it
      drop_mirror(entry.file, error);
      read_again(entry, "whose mirror did not match it");
      write_changes(entry);
    }
    entry.pending.clear();
    entry.replaced = false;
  }

  // Opens the file afresh and makes the batch's changes again on what it holds.
  void read_again(Entry& entry, const std::string& why) {
    std::optional<OpenedEntry> fresh;
    for (int attempt = 0; !fresh && attempt < 8; ++attempt) {
      fresh = open(entry.file, file_identity(entry.file));
    }
    if (!fresh) throw IoError("cannot read " + entry.file.string() + ": it keeps changing");
    Entry& now_held = fresh->entry;
    writable(now_held);
    const std::shared_ptr<const Table> batch = entry.table;
    for (const Replay& replay : entry.pending) {
      try {
        replay(*now_held.table, *batch);
      } catch (const std::exception& error) {
        logger_.warning("a change no longer applies to " + entry.file.string() + ", " + why + ": " +
                        error.what());
      }
    }
    now_held.pinned = true;
    now_held.pending = std::move(entry.pending);
    entry = std::move(now_held);
  }

  // Removes the file's mirror, found not to match it while the file was written whole, so that
  // the file is read again (which makes the mirror anew). The write is then made again.
  void drop_mirror(const std::filesystem::path& file, const MirrorMismatchError& error) {
    logger_.warning(std::string(error.what()) + "; it is made again from " + file.string());
    remove_mirror(file);
  }

  // Writes the table's changes: appended to the journal, or the file written whole.
  void write_changes(Entry& entry) {
    const std::size_t file_size = entry.base == ABSENT_FILE ? 0 : static_cast<std::size_t>(entry.base.size);
    const std::size_t journal_after = entry.journal_end + journal_entry_size(entry.table->change_size());
    // The floor never lets a journal outgrow its file: a file whose changes lie mostly in its
    // journal would be lost with it by a copy that does not keep modification times.
    const std::size_t limit = std::max(
        journal_whole_below(policy_),
        std::min(policy_.max_bytes,
                 std::max(std::min(journal_floor(policy_), file_size),
                          static_cast<std::size_t>(file_size * policy_.share))));
    const bool whole = entry.replaced || entry.damaged || entry.journal_damaged ||
                       file_size + journal_after < journal_whole_below(policy_) ||
                       journal_after > limit;
    if (whole) {
      fold(entry);
      return;
    }
    if (!entry.table->has_changes()) return;
    const std::filesystem::path path = journal_path(entry.file);
    if (entry.journal_end == 0) say_lost_journal(entry);  // the append replaces it
    const std::optional<JournalPosition> known =
        entry.journal_end != 0 ? std::optional(JournalPosition{entry.nonce, entry.journal_end})
                               : std::nullopt;
    const JournalPosition position =
        append_journal(path, entry.base, entry.table->take_changes(), known, policy_.durable);
    entry.nonce = position.nonce;
    entry.journal_end = position.end;
    entry.journal = file_identity(path);
    if constexpr (IMAGES) write_image(entry);
  }

  // Writes the file whole from the table, and starts it a new journal.
  void fold(Entry& entry) {
    const std::filesystem::path journal = journal_path(entry.file);
    if (entry.damaged) keep_damaged(entry.file);
    if (entry.journal_damaged) keep_damaged(journal);
    if (entry.journal_end == 0) {
      say_lost_journal(entry);  // the fold removes it
    } else if (!entry.journal_damaged) {
      mark_journal_folded(journal, entry.base);
    }
    entry.table->write_file(entry.file);
    entry.table->drop_changes();
    try {
      remove_journal(journal);
    } catch (const std::exception& error) {
      // It names the file's earlier version: every reader leaves it alone.
      logger_.warning(error.what());
    }
    // So does its image, which names that journal.
    remove_image(entry.file);
    const std::optional<FileIdentity> written = file_identity(entry.file);
    entry.base = written.value_or(ABSENT_FILE);
    // From the mirror just written: the changes held in memory go.
    if (written) {
      if (auto mirrored = from_mirror_(entry.file, *written)) entry.table = std::move(mirrored);
    }
    entry.journal = file_identity(journal);
    entry.nonce = 0;
    entry.journal_end = 0;
    entry.image_nonce = 0;
    entry.image_end = 0;
    entry.image_size = 0;
    entry.damaged = false;
    entry.journal_damaged = false;
    // Bulk work writes several large files one after another: the table just replaced and the
    // text made of it were freed, and the allocator would keep their pages while the next
    // file's write takes memory of other sizes, so the process would hold both at once.
    if (batching_) give_back_freed_memory();
  }

  // Says, before this writer replaces or removes it, that the file's journal holds changes that
  // no reader sees any more: the file was replaced by a writer that knows no journals. Said by
  // writers alone, and once: the journal goes with this write. A cache loses nothing that is not
  // fetched again.
  void say_lost_journal(const Entry& entry) {
    if (!policy_.durable) return;
    try {
      if (!journal_changes_lost(journal_path(entry.file), entry.base)) return;
    } catch (const IoError&) {
      return;  // not a readable file: the write goes on as it would without a word
    }
    logger_.warning("The changes in the journal of " + entry.file.string() +
                    " are lost: the file was replaced without them (by an earlier version of "
                    "nurvex, which knows no journals, or by a copy that did not keep "
                    "modification times); `nurvex index` brings back what is on disk");
  }

  void keep_damaged(const std::filesystem::path& path) {
    if (!path_exists(path.string())) return;
    const std::filesystem::path kept = keep_damaged_file(path);
    if (kept_report_) {
      kept_report_(path, kept);
      return;
    }
    logger_.warning(path.string() + " was damaged and read as empty; it is kept as " +
                    kept.string() + " before being replaced");
  }

  std::size_t capacity_;
  FromMirror from_mirror_;
  FromFile from_file_;
  RebuildLock rebuild_lock_;
  JournalPolicy policy_;
  Logger logger_;
  KeptReport kept_report_;
  Entries entries_;  // most recently used first
  std::optional<Entry> transient_;
  bool batching_ = false;
};

}  // namespace nurvex::common
