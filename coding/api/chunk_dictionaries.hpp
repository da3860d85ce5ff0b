#pragma once
// A source file read from disk and chunked into the dictionaries the builder ingests.
#include <string>
#include <string_view>

#include "coding/api/source_path.hpp"
#include "common/json.hpp"

namespace nurvex::coding::api::detail {

// Reads the file (regular files only, within the source size limit, only where `reads` allows,
// opened as open_source_file opens it; lossy UTF-8, newlines to LF), chunks it with the language's
// chunker and gives each chunk's dictionary form a default summary ("Code unit: " + its name) when
// it has none. Throws on any failure.
common::Json chunk_source_file(std::string_view file_path, const std::string& language,
                               SourceReads reads);

}  // namespace nurvex::coding::api::detail
