#pragma once
// Paths and identifiers that name things on disk.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/files.hpp"

namespace nurvex::common {

// Lexical normalisation (POSIX normpath): repeated separators become one, "." parts drop, a part
// followed by ".." is removed with it, ".." right after the root drops, leading ".." of a
// relative path stay, exactly two leading separators stay two (three or more become one),
// a trailing separator drops and the empty path becomes ".". Nothing touches the disk.
std::string normalize_path(std::string_view path);

// An agent id as a directory name: every code point that is not a letter, a number
// (Nd, Nl, No), "_" or "-" becomes "_". The empty id stays empty.
std::string safe_agent_id(std::string_view agent_id);

// The longest directory name file systems take, in bytes.
inline constexpr std::size_t MAX_DIRECTORY_NAME_BYTES = 255;

// safe_agent_id as the name of the agent's directory; InvalidInputError when that name is longer
// than any file system takes, before anything is created or written.
std::string agent_directory_name(std::string_view agent_id);

// Freshness hash of a source file: read as text (read_source_text rules without the size
// limit: lossy UTF-8, newlines to LF), encoded as UTF-8, SHA-256 as 64 lower-case hex digits.
struct FileHash {
  enum class Status { Ok, Missing, Unreadable };
  Status status = Status::Missing;
  std::string hex;  // set when status is Ok
};
FileHash file_content_hash(const std::filesystem::path& path);
// The same of a file already open (common/no_follow.hpp), read from its current offset.
FileHash file_content_hash(OpenedFile& file);

}  // namespace nurvex::common
