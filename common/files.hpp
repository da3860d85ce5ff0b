#pragma once
// File reading and writing that never leaves a torn file and never reads what is not a
// regular file (a directory, FIFO or device), and never follows a path that holds a NUL byte.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_descriptor.hpp"
#include "common/text_sink.hpp"

namespace nurvex::common {

// Writes to a temporary file in the same folder (".<name>.<unique>.tmp"), flushes it (fsync)
// and renames it over the target, which keeps its permissions, and its owner and group as far as
// this process may give them (root any, a user a group it belongs to). Throws IoError (also for
// an empty path or one holding NUL); the previous file stays intact and no temporary file is
// left.
void write_file_atomic(const std::filesystem::path& path, std::string_view content);
// The same for a text written as it is made, part by part (see text_sink.hpp). What the source
// throws reaches the caller the same way: the previous file intact, no temporary file left.
void write_file_atomic(const std::filesystem::path& path, const TextSource& source);

// Removes the temporary files that write_file_atomic left in the folder (not below it) when
// their writing process died before the rename: those whose process no longer runs. Best
// effort: what cannot be examined or removed stays. Returns how many were removed.
std::size_t remove_dead_writers_temporaries(const std::filesystem::path& folder);

// Keeps a damaged file before it is replaced: links it under a name beside it that says so and
// when ("<name>.corrupt-YYYYmmdd-HHMMSS", "-2" and so on when taken), or copies it there on a
// file system without hard links. Returns that path; throws IoError when the file cannot be
// kept, so that nothing replaces it.
std::filesystem::path keep_damaged_file(const std::filesystem::path& path);

// Creates the file with this content only if nothing exists at that path yet, atomically:
// a file that appeared meanwhile (another thread or process) is never overwritten, and the file
// appears whole or not at all. Made by a hard link; where the file system has none (exFAT, FAT),
// by a rename that refuses to replace; where it has neither, by a rename while no other creation
// in the folder runs.
// Anything already at the path (a directory, a dangling symbolic link) counts as existing.
// Returns true when this call created it. Throws IoError on other failures.
bool create_file_if_absent(const std::filesystem::path& path, std::string_view content);

// Whether something exists at the path (symbolic links followed, so a dangling one does not;
// a directory counts). A path holding NUL, or one that cannot be looked at, names nothing.
bool path_exists(std::string_view path);
// The size in bytes of what is at the path (links followed), or nullopt when it cannot be told.
std::optional<std::uintmax_t> path_size(std::string_view path);

// Why a file could not be read.
enum class ReadFailure { Missing, Unreadable };

// What becomes of a symbolic link at the path itself (links in the folders above are followed).
enum class FinalLink { Follow, Refuse };

// A regular file open for reading, or why it is not: Missing (ENOENT, ENOTDIR, a path holding
// NUL) or Unreadable (a directory, FIFO or device, a permission or read error, a link refused).
struct OpenedFile {
  FileDescriptor fd;
  struct stat info {};                         // of the open file
  ReadFailure failure = ReadFailure::Missing;  // meaningful when not open
  int error = 0;         // errno of a failure; 0 for a file that is no regular one
  bool swapped = false;  // another file than the one looked at was there when it was opened
  bool is_open() const { return fd.get() >= 0; }
  // The failure in words: the system's, or "not a regular file".
  std::string reason() const;
};

// Opens the path as the readers below do: FIFOs without blocking, devices never. `link` says
// what becomes of a symbolic link at the path itself.
OpenedFile open_regular_file(const std::filesystem::path& path, FinalLink link = FinalLink::Follow);

// Reads the whole file as bytes when it is a regular file; a missing path (or one holding NUL)
// is Missing; a directory, FIFO, device, permission error or read error is Unreadable, and so is
// a symbolic link that `link` refuses (ELOOP, as an open that follows no link gives).
// FIFOs are detected without blocking and devices never opened.
struct ReadResult {
  std::optional<std::string> bytes;
  ReadFailure failure = ReadFailure::Missing;  // meaningful when bytes is empty
  int error = 0;  // the system's errno of a failure; 0 for one it gave none (not a regular file)
};
ReadResult read_regular_file(const std::filesystem::path& path,
                             FinalLink link = FinalLink::Follow);

// Reads the file the same way in blocks of at most 64 KiB, handing each to `block`, so any size
// takes constant memory. Returns nullopt once all was read, else why it could not be read.
std::optional<ReadFailure> read_regular_file_blocks(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& block);

// The first `size` bytes of the regular file (fewer when it is shorter), opened the same way;
// nullopt when it cannot be read.
std::optional<std::string> read_regular_file_start(const std::filesystem::path& path, std::size_t size);

// The same readers on a file already open (open_regular_file, no_follow.hpp). The whole file and
// its blocks are read from its current offset; its start from offset 0, leaving the offset.
ReadResult read_opened_file(OpenedFile& file);
std::optional<ReadFailure> read_opened_file_blocks(
    OpenedFile& file, const std::function<void(std::string_view)>& block);
std::optional<std::string> read_opened_file_start(const OpenedFile& file, std::size_t size);

// Like read_regular_file but throws IoError with a clear message on failure.
std::string read_file_bytes(const std::filesystem::path& path);

// Source files for indexing: at most this many bytes are read (a larger file is an
// InvalidInputError naming its size and the limit). Default 16 MiB; the environment variable
// NURVEX_MAX_SOURCE_BYTES raises or lowers it, and set_max_source_bytes overrides both.
std::size_t max_source_bytes();
void set_max_source_bytes(std::size_t limit);
// Drops the set_max_source_bytes override: the environment or the default applies again.
void reset_max_source_bytes();

// Reads a source file as text: UTF-8 with each maximal ill-formed subsequence replaced by
// U+FFFD, CR LF and lone CR turned into LF, a byte-order mark kept. Regular files only:
// throws IoError (missing or unreadable) or InvalidInputError (too large).
std::string read_source_text(const std::filesystem::path& path);
// The same on a file already open; `shown` names it in the errors.
std::string read_source_text(OpenedFile& file, const std::filesystem::path& shown);

// The same text rule on bytes already read. Valid UTF-8 without CR comes back as it is,
// without a copy.
std::string decode_source_text(std::string bytes);

}  // namespace nurvex::common
