#pragma once
// Which stored files the store may open to tell whether they are fresh (cache statistics, stale
// invalidation, a retrieved file's freshness) or to hash them when they are stored. Stored paths
// can come from a language model's tool call or from a store a repository ships, so the coding
// API narrows this to the files it would read itself; a file it may not read is "unknown".
#include <functional>
#include <string>

namespace nurvex::coding::store {

// Whether the file at the normalised path may be read; empty: every file may.
using ReadableSources = std::function<bool(const std::string& normalised_path)>;

}  // namespace nurvex::coding::store
