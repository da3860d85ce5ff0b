#pragma once
// Which stored files the store may open to tell whether they are fresh (cache statistics, stale
// invalidation, a retrieved file's freshness) or to hash them when they are stored, and how it
// opens them. Stored paths can come from a language model's tool call or from a store a
// repository ships, so the coding API narrows this to the files it would read itself, opened as
// it opens them; a file it may not read is "unknown".
#include <functional>
#include <optional>
#include <string>

#include "common/files.hpp"

namespace nurvex::coding::store {

// Opens the file at the normalised path (or says why it cannot be read); nullopt when it may not
// be read. Empty: every file may, opened at its path.
using ReadableSources =
    std::function<std::optional<common::OpenedFile>(const std::string& normalised_path)>;

inline std::optional<common::OpenedFile> open_readable_source(const ReadableSources& readable,
                                                              const std::string& path) {
  return readable ? readable(path) : common::open_regular_file(path);
}

}  // namespace nurvex::coding::store
