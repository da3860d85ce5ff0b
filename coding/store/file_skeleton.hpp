#pragma once
// A file's code flow skeleton as its record stores it, made from the file's chunks. Made apart
// from storing them, so that a caller can make it before it makes other copies of the chunks
// (the registry's): for a file of hundreds of thousands of chunks the builder's nodes and forms
// take as much memory as the chunks themselves.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace nurvex::coding::store {

// A file of this many chunks or more keeps no form: its text stands for it.
inline constexpr std::size_t LARGE_FILE_CHUNKS = 10000;

struct FileSkeleton {
  // The tree builder's form, kept to give the nodes of a file stored before their stored ids;
  // none for a large file.
  std::shared_ptr<common::Json> form;
  // The form as "compact_skeleton" holds it.
  std::string text;
  // The file's symbols; none when the builder could not read the chunks (its error form leaves
  // the file's symbols as they were).
  std::optional<std::vector<std::string>> symbols;
};

// Reads the chunks only (never throws for anything in them).
FileSkeleton make_file_skeleton(const common::Json& chunks, std::string_view file_path);

}  // namespace nurvex::coding::store
