#pragma once
// An agent's file contexts (agents/<id>/file_contexts.json, a list of records, one per stored
// file) as the store holds them. The list is large (every chunk of every file), so the table
// never parses it to be opened: its base is the file's mirror (common/mirror_file.hpp), mapped,
// which holds for each record where its text lies in the file and a summary of it: its path,
// content hash and id, and for each chunk the fields searches read (chunk_fields.hpp) and its
// keys. Whole records are read from the file when asked for, one at a time; the changes made
// since the file was last written whole lie over the base (from the file's journal, or made
// here): records set, appended, patched or erased by position. Writing the file whole copies the
// text of every unchanged record and formats only the rest.
//
// Not thread-safe for changes: the owner changes a table under its own lock, and a table readers
// may hold is copied before it changes (copying shares the base and the records). Reads of a
// table that no one changes may run on several threads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "coding/store/chunk_fields.hpp"
#include "coding/store/chunk_terms.hpp"
#include "coding/store/record_delta.hpp"
#include "common/file_identity.hpp"
#include "common/json.hpp"

namespace nurvex::coding::store {

using common::FileIdentity;
using common::Json;

// What readers of every record read of one chunk.
struct ChunkSummary {
  bool object = false;       // the stored chunk is a JSON object (else nothing below is set)
  ChunkFields fields;        // as read_chunk_fields reads it
  std::string_view hash_id;  // its "hash_id" when that is text, else empty
  std::string_view key;      // models::chunk_key of it
  // Its analysis (chunk_terms.hpp), when the mirror it was read from holds one: the terms are
  // numbered by the table's dictionary and sorted by number.
  bool analysed = false;
  std::span<const TermPlaces> terms;
  std::string_view lower_name;
  std::string_view lower_summary;
  std::string_view lower_type;
};

// What readers of every record read of one record. Views into the table's base or the record.
struct RecordSummary {
  std::string_view file_path;  // "file_path" when text, else empty
  bool path_key_ok = true;     // record_path_key can be read (else path_key_error says why)
  std::string_view path_key;   // normalised file_path
  std::string_view path_key_error;
  std::string_view content_hash;  // "content_hash" when text, else empty
  std::string_view id;            // "id" when text, else empty
  int chunks_kind = 0;            // "chunks": 0 missing or null, 1 a list, 2 anything else
  std::vector<ChunkSummary> chunks;
  // The dictionary that numbers the terms of its analysed chunks and those terms by number (of
  // the mirror or journal image it was read from; none for a summary made of a record).
  const TermDictionary* dictionary = nullptr;
  std::span<const std::string_view> dictionary_terms;
};

class RecordTable {
 public:
  static constexpr std::uint32_t MIRROR_VERSION = 2;

  // An empty list (no file).
  RecordTable();

  // The table of the file's mirror when the mirror belongs to exactly the version `identity` of
  // the file; nullptr otherwise.
  static std::shared_ptr<RecordTable> from_mirror(const std::filesystem::path& file,
                                                  const FileIdentity& identity);
  // Reads the file (which has `identity`) and writes its mirror. Throws what parse_json throws
  // for bad text (NotUtf8Error, JsonSyntaxError), CorruptFileError when it is not a list of
  // records, IoError when it cannot be read.
  static std::shared_ptr<RecordTable> from_file(const std::filesystem::path& file,
                                                const FileIdentity& identity);
  // A table holding exactly these records (a list of objects), written whole by the next write.
  static std::shared_ptr<RecordTable> of(Json records);

  // A copy that changes apart from this one.
  std::shared_ptr<RecordTable> copy() const;

  std::size_t size() const { return slots_.size(); }
  const RecordSummary& summary(std::size_t index) const { return *slots_[index].summary; }
  // The same, with what keeps its views valid (the mapped mirror, or the record).
  const std::shared_ptr<const RecordSummary>& summary_handle(std::size_t index) const {
    return slots_[index].summary;
  }
  // Every dictionary that numbers the terms of analysed chunks (the mirror's, the journal
  // image's); the summaries' handles keep them.
  std::vector<const TermDictionary*> dictionaries() const;
  // Tells the kernel that the pages of the mapped mirror may go from memory (they are read
  // again from the page cache when touched): for readers that copied what they need.
  void release_pages() const;
  // Whether every record's path key can be read.
  bool all_paths_readable() const { return unreadable_paths_ == 0; }
  // record_path_key of the record (CorruptFileError when its "file_path" is not text).
  std::string path_key(std::size_t index) const;
  // The first record whose path key is the key, or -1; fails as find_record does on a record
  // before it whose "file_path" is not text. Looked up by key, not record by record.
  std::ptrdiff_t find(std::string_view key) const;
  // The whole record, read from the file when the table does not hold it.
  std::shared_ptr<const Json> record(std::size_t index) const;
  // Every record as one JSON list, made once and kept with the table.
  std::shared_ptr<const Json> records() const;

  // Changes, noted for the journal. A record given is made what a read of its text would give.
  void set(std::size_t index, Json record);
  void append(Json record);
  // Sets these members of the record (existing ones keep their place, new ones go last).
  void patch(std::size_t index, Json members);
  // Makes the record at the position this one, noting for the journal only what differs from
  // the record there: the members that changed, and of its chunks the stretch that changed
  // (the whole record when the members moved or went). `stored`, when given, is the record
  // there as the caller read it.
  void update(std::size_t index, Json record, const std::shared_ptr<const Json>& stored = nullptr);
  // Removes the records at these positions (ascending, each once).
  void erase(const std::vector<std::size_t>& positions);

  // --- The journal (common/journaled_files.hpp) ----------------------------------------------
  void replay(std::string_view payload, const std::shared_ptr<const void>& owner);
  // A journal entry parsed, with the summaries of the records it sets: what needs no table, so
  // that a reader prepares the entries of a long journal on several threads and then makes them
  // in order.
  struct JournalEntry;
  static JournalEntry prepare_entry(std::string_view payload);
  void replay_prepared(JournalEntry entry, const std::shared_ptr<const void>& owner);
  bool has_changes() const { return !changes_.empty(); }
  std::size_t change_size() const;
  std::string take_changes();
  void drop_changes() { changes_.clear(); }

  // --- The journal image ------------------------------------------------------------------
  // The records the journal set since the file was last written whole, as the journal holds
  // them up to one of its positions, with their summaries and analyses, in a file beside the
  // journal (journal_image_path): a writer writes it now and then, so that a reader maps it
  // instead of parsing and analysing that much of the journal, and replays only what follows.
  // It is derived and disposable, as a mirror is: one that does not fit is not used.
  struct ImagedTable {
    std::shared_ptr<RecordTable> table;
    std::uint64_t nonce = 0;  // the journal it follows, up to `end`
    std::size_t end = 0;
  };
  // This table, which holds the file without its journal, with the image of the file's journal
  // laid over it; nullopt when there is no image that fits it.
  std::optional<ImagedTable> with_journal_image(const std::filesystem::path& file) const;
  // Writes the image of this table as the journal numbered `nonce` holds it up to `end` (this
  // table holds no change that is not in the journal). Returns the same content read back with
  // its journaled records in the image, or nullptr when the image could not be written (logged).
  std::shared_ptr<RecordTable> write_journal_image(const std::filesystem::path& file,
                                                   std::uint64_t nonce, std::size_t end) const;

  // Writes the file whole (atomically): the text of records read from the file and unchanged
  // copied from it when it is still the version the table was read from, the rest formatted.
  // Then the file's mirror.
  void write_file(const std::filesystem::path& file) const;

  class Base;

 private:
  // A record changed in part and not made: the record it was made from and the changes made on
  // it since, so that a journal of many small changes to large records holds what they change,
  // not a parsed copy of each record (made when read, and not kept).
  struct Pending;
  struct Slot {
    std::int64_t base = -1;              // the base record it is, or -1
    std::shared_ptr<const Json> record;  // the record when held (changed, or read)
    std::shared_ptr<const RecordSummary> summary;
    std::int64_t image = -1;             // the record of the journal image it is, or -1
    // The record changed in part: what it is made of. `record`, when also set, is the record
    // made (kept for the last record a change was made on).
    std::shared_ptr<const Pending> pending;
  };
  struct Change {
    enum Kind { Set, Append, Patch, Erase, Delta } kind;
    std::size_t index = 0;
    std::shared_ptr<const Json> value;  // the record, or the members of a patch
    std::vector<std::size_t> positions;
    std::shared_ptr<const detail::RecordDelta> delta = nullptr;  // of a Delta
    // The record a Patch or a Delta makes, when the writer has it already (not kept).
    std::shared_ptr<const Json> made = nullptr;
  };

  explicit RecordTable(std::shared_ptr<const Base> base);
  static std::shared_ptr<const Json> held_form(Json record);
  // The summary is made here unless given.
  static Slot slot_of(std::shared_ptr<const Json> record,
                      std::shared_ptr<const RecordSummary> summary = nullptr);
  // Whether the change leaves what a record's summary reads as it was.
  static bool keeps_summary(const Change& change);
  // The record a Patch or a Delta makes of the one at its position.
  std::shared_ptr<const Json> changed_record(const Change& change);
  // Makes a Patch or a Delta on a record (InvalidInputError when a Delta does not fit it).
  static void make_change(Json& record, const Change& change);
  // Keeps the record made of the slot at `index` (-1: none), dropping the one kept before.
  void keep_made(std::ptrdiff_t index);
  // The slot's record as the Patch or Delta leaves it, kept as what it is made of: checks that
  // the change fits (throws InvalidInputError as make_change does) without making the record
  // when the texts it edits are known. `made`, when given, is the record the change makes.
  std::shared_ptr<Pending> pending_after(std::size_t index, const Change& change,
                                         const Json* made) const;
  // The summary of the record `pending` makes, made of the summary before its last change and
  // that change; nullptr when the change touches what can only be read from the record made.
  static std::shared_ptr<const RecordSummary> spliced_summary(
      const RecordSummary& before, const std::shared_ptr<Pending>& pending);
  // Applies a change to the slots (and the kept list), noting it when `note`; `summary`, when
  // given, is the summary of the record a Set or Append puts in place.
  void apply(Change change, bool note, std::shared_ptr<const RecordSummary> summary = nullptr);

  // This table (without its journal) with the journal image's slots laid over it.
  std::shared_ptr<RecordTable> over_image(std::shared_ptr<const Base> image,
                                          const std::vector<std::int64_t>& slots) const;

  std::shared_ptr<const Base> base_;
  std::shared_ptr<const Base> image_;  // the journal image some slots come from, if any
  std::vector<Slot> slots_;
  std::vector<Change> changes_;
  std::ptrdiff_t unreadable_paths_ = 0;  // records whose path key cannot be read
  std::ptrdiff_t made_kept_ = -1;        // the slot changed in part whose record made is kept
  // The position of the first record of each path key (views into the slots' summaries), made
  // when first needed while every path key can be read and kept up to date by the changes that
  // keep paths; a copy takes it over, as the copy is the table that changes.
  using PathIndex = std::unordered_map<std::string_view, std::size_t>;
  mutable std::mutex index_mutex_;
  mutable std::unique_ptr<PathIndex> path_index_;
  // The whole list, once made; changes made to this table are made to it as well while no
  // reader holds it.
  mutable std::mutex list_mutex_;
  mutable std::shared_ptr<Json> list_;
};

struct RecordTable::JournalEntry {
  struct Item {
    Change change;
    std::shared_ptr<const RecordSummary> summary;  // of the record set or appended
  };
  std::vector<Item> items;
};

}  // namespace nurvex::coding::store
