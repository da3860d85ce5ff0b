#pragma once
// The mirror of a large store file: a derived binary file beside it that holds the same content
// in a form that is mapped instead of parsed (keys with a hash table, float lists as doubles,
// where each item's text lies in the file). A mirror belongs to exactly one version of its file:
// its header names that file's identity and a checksum of its first and last bytes, and a
// mirror that names anything else is stale and is never used. Mirrors are disposable: deleting
// one costs one parse of the file, which writes it again. The JSON file stays the canonical
// form; a mirror is never trusted over it.
//
// The mirror of <dir>/<name> is <dir>/.<name>.mirror:
//   header "NVXMIRR1", kind (u32), format version (u32), the file's identity (5 x 64 bits), the
//          checksum of its sample (u64), flags (u64)
//   body   the kind's own layout, starting 8-byte aligned
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/file_identity.hpp"
#include "common/mapped_file.hpp"
#include "common/text_sink.hpp"

namespace nurvex::common {

std::filesystem::path mirror_path(const std::filesystem::path& file);

// The kinds of mirror; a mirror of another kind or version is stale.
// A SymbolIndex mirror has no body: it says that its version of the file was read as valid.
enum class MirrorKind : std::uint32_t { FloatLists = 1, Records = 2, Objects = 3, SymbolIndex = 4 };

// The mirror's flags.
inline constexpr std::uint64_t MIRROR_CANONICAL = 1;  // the file's text is what our writer makes

struct Mirror {
  std::shared_ptr<const MappedFile> file;
  std::string_view body;
  std::uint64_t flags = 0;
};

// A checksum of the first and last bytes of the file at the path, whose identity is given;
// nullopt when it cannot be read as that file.
std::optional<std::uint64_t> file_sample_checksum(const std::filesystem::path& file,
                                                  const FileIdentity& identity);

// The mirror of the file when it is one of this kind and version made from exactly the version
// `identity` of the file; nullopt otherwise (missing, stale, damaged or unreadable).
std::optional<Mirror> open_mirror(const std::filesystem::path& file, const FileIdentity& identity,
                                  MirrorKind kind, std::uint32_t version);

// Writes the mirror of the version `identity` of the file (atomically); the body is handed over
// by `body` in parts. Failures are only logged: a missing mirror is made again by a reader. A
// process that may not write to the file's folder writes nothing and logs nothing.
void write_mirror(const std::filesystem::path& file, const FileIdentity& identity,
                  MirrorKind kind, std::uint32_t version, std::uint64_t flags,
                  const TextSource& body);

// Removes the file's mirror (missing is fine); failures are only logged.
void remove_mirror(const std::filesystem::path& file);

}  // namespace nurvex::common
