#pragma once
// Reading and writing the store's JSON files: UTF-8, two-space indent, ASCII only, replaced
// atomically. Reading tells a missing file and damaged text (not UTF-8, or not JSON) apart from
// real failures.
#include <filesystem>
#include <string>

#include "common/files.hpp"
#include "common/json.hpp"

namespace nurvex::coding::store::detail {

using common::Json;

struct StoreFileRead {
  enum class Kind { Missing, NotUtf8, NotJson, Value };
  Kind kind = Kind::Missing;
  Json value;  // set when kind is Value
};

// Missing: nothing exists at the path. Throws IoError when something exists but cannot be read
// (a directory, no permission).
StoreFileRead read_store_file(const std::filesystem::path& path);

// Like read_store_file, but bytes that are not UTF-8 or text that is not JSON are a
// CorruptFileError.
StoreFileRead read_store_file_strict(const std::filesystem::path& path);

// The same two on what common::read_regular_file gave for the path.
StoreFileRead interpret_store_file(const std::filesystem::path& path,
                                   const common::ReadResult& read);
StoreFileRead interpret_store_file_strict(const std::filesystem::path& path,
                                          const common::ReadResult& read);

// The text a store file holds for the value, handed to the sink as it is made.
void write_store_file_text(const Json& value, const common::TextSink& sink);

void write_store_file(const std::filesystem::path& path, const Json& value);

}  // namespace nurvex::coding::store::detail
