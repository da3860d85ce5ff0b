/*
 * Lexical path normalisation, agent ids turned into directory names, and the freshness hash of a
 * source file. normalize_path works on the string alone and keeps a stack of the parts it has
 * accepted. The hash is taken over the decoded text rather than the raw bytes, fed block by block,
 * so two files whose bytes decode to the same text hash the same.
 */
#include "common/paths.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"

namespace nurvex::common {

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";

  std::size_t leading = 0;
  while (leading < path.size() && path[leading] == '/') ++leading;
  // POSIX lets "//" mean something of its own; "///" and more are plain root.
  const std::string_view root = leading == 0 ? "" : leading == 2 ? "//" : "/";

  std::vector<std::string_view> kept;
  std::size_t pos = leading;
  // The loop runs while pos <= size so that the part after the last "/" is also visited; after a
  // trailing "/" that part is empty and is skipped. Example: "a/../../b" keeps "a", the first ".."
  // pops it, the second stays because nothing is kept and there is no root, then "b" gives "../b".
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels only a real name; after a ".." that was kept it piles up, so "../../x"
      // stays as it is.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (!root.empty()) continue;  // nothing is above the root
    }
    kept.push_back(part);
  }

  std::string out(root);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Example: "a/.." leaves nothing kept and no root, giving "."; "//a" keeps its two slashes and
  // "///a" becomes "/a".
  return out.empty() ? "." : out;
}

std::string safe_agent_id(std::string_view agent_id) {
  std::string out;
  out.reserve(agent_id.size());
  for (const char32_t cp : to_u32(decode_utf8_lossy(agent_id))) {
    if (cp == U'_' || cp == U'-' || is_py_alnum(cp)) {
      append_utf8(out, cp);
    } else {
      out += '_';
    }
  }
  return out;
}

std::string agent_directory_name(std::string_view agent_id) {
  std::string name = safe_agent_id(agent_id);
  // The limit is checked against bytes after the replacement, so a letter outside ASCII counts all
  // of its UTF-8 bytes.
  if (name.size() > MAX_DIRECTORY_NAME_BYTES) {
    throw InvalidInputError("agent id too long: its directory name has " +
                            std::to_string(name.size()) + " bytes, the limit is " +
                            std::to_string(MAX_DIRECTORY_NAME_BYTES));
  }
  return name;
}

FileHash file_content_hash(const std::filesystem::path& path) {
  OpenedFile file = open_regular_file(path);
  return file_content_hash(file);
}

FileHash file_content_hash(OpenedFile& file) {
  // Streamed: a file of any size is hashed in constant memory.
  Sha256 digest;
  SourceTextDecoder decoder;
  std::string text;
  const std::optional<ReadFailure> failure =
      read_opened_file_blocks(file, [&](std::string_view bytes) {
        // The text is cleared before each feed so only the newly decoded text goes to the digest;
        // the decoder carries unfinished input from one block to the next, and finish() flushes
        // it.
        text.clear();
        decoder.feed(bytes, text);
        digest.update(text);
      });
  // When a read fails partway through, the partial digest is dropped and hex stays empty.
  if (failure) {
    return {*failure == ReadFailure::Missing ? FileHash::Status::Missing
                                             : FileHash::Status::Unreadable,
            ""};
  }
  text.clear();
  decoder.finish(text);
  digest.update(text);
  return {FileHash::Status::Ok, digest.hex_digest()};
}

}  // namespace nurvex::common
