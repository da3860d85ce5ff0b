#pragma once
// The write-ahead journal of a large store file: the changes made since the file was last
// written whole, so that a single call writes in proportion to its own change instead of
// rewriting the file. Every reader of the file replays the journal over the file's content.
//
// The journal of <dir>/<name> is <dir>/.<name>.journal:
//   header  "NVXJRNL1", the identity of the file it extends (device, inode, size, modification
//           and change times), a random number that tells one journal from the next
//   entries payload length (u32), CRC-32 of the payload (u32), payload, zeros up to a multiple
//           of 8 bytes, so that what a payload aligns to 8 stays aligned in a mapping
// A journal whose header names another version of the file than the one on disk is left over
// from before that file was written whole (which takes up every change): it is ignored. A copy
// of the file and its journal that keeps their sizes and modification times (cp -a) is the same
// version: only its device, inode and change time differ. An entry that is cut short, empty or
// fails its CRC (a writer killed while appending, a disk fault) ends the journal; the next append
// writes a new journal without it. A journal is only ever appended to or replaced whole (rename),
// never truncated, so a mapping of it stays valid.
//
// Appends run under the store's write lock (the caller's); readers take no lock.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/file_identity.hpp"
#include "common/json.hpp"
#include "common/mapped_file.hpp"

namespace nurvex::common {

// Where the journal of a store file lives.
std::filesystem::path journal_path(const std::filesystem::path& file);
// Where an image of what the journal holds lives (<dir>/.<name>.journal-image), for a table that
// keeps one (journaled_files.hpp).
std::filesystem::path journal_image_path(const std::filesystem::path& file);

struct JournalRead {
  std::shared_ptr<const MappedFile> file;  // keeps the payloads mapped
  std::uint64_t nonce = 0;
  std::vector<std::string_view> payloads;  // the whole entries after `from`, in order
  std::size_t end = 0;                     // just after the last whole entry
};

// The journal's entries from byte offset `from` on (0: from the first), when the journal exists
// and extends exactly the version `base` of its file (and, when given, is the journal numbered
// `nonce`); nullopt otherwise. Throws IoError when it cannot be read.
std::optional<JournalRead> read_journal(const std::filesystem::path& journal,
                                        const FileIdentity& base, std::size_t from = 0,
                                        std::optional<std::uint64_t> nonce = std::nullopt);

struct JournalPosition {
  std::uint64_t nonce = 0;
  std::size_t end = 0;  // bytes in the journal up to the end of its last entry
};

// Appends one entry to the journal of the version `base` of its file and, when `durable`, makes it
// durable (fdatasync) before returning. When the journal is missing, extends another version or
// ends in a cut entry, a new journal replaces it: the whole entries it held for `base` first, then
// this one. `known` is where the caller last found that journal's whole entries to end: they are
// not checked again. Returns where the journal ends now. Throws IoError (InvalidInputError for an
// empty payload, which would end the journal); the journal is then as it was.
JournalPosition append_journal(const std::filesystem::path& journal, const FileIdentity& base,
                               std::string_view payload,
                               std::optional<JournalPosition> known = std::nullopt,
                               bool durable = true);

// The error of a journal entry of the file `what` names that cannot be replayed:
// CorruptFileError "a journal entry of <what> is damaged".
CorruptFileError damaged_journal_entry(std::string_view what);

// The entry of a table that journals its changes as one JSON list (of the file `what` names);
// damaged_journal_entry(what) when the payload is no such list.
Json parse_journal_list(std::string_view payload, std::string_view what);

// Removes the journal once its file was written whole (a missing one is fine). Throws IoError.
void remove_journal(const std::filesystem::path& journal);

// Marks the journal of the version `base` of its file as taken up by a write of the file whole,
// before that write: its modification time goes to just before the file's, which no append leaves
// (the next append clears the mark). A journal a writer killed meanwhile leaves beside the new
// version is then told from one whose changes are gone. A failure only leaves no mark.
void mark_journal_folded(const std::filesystem::path& journal, const FileIdentity& base);

// Whether the journal holds changes that no reader sees any more: it extends another version of
// its file than `base`, which was written whole without them (by a writer that knows no journals,
// or a copy that did not keep modification times), and holds a whole entry. A journal marked as
// folded (mark_journal_folded) is not. Throws IoError when it cannot be read.
bool journal_changes_lost(const std::filesystem::path& journal, const FileIdentity& base);

// The space an entry of this payload takes in the journal.
std::size_t journal_entry_size(std::size_t payload_size);

}  // namespace nurvex::common
