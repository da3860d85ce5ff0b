#pragma once
// Immutable, content-addressed objects: the canonical one-line JSON text of a value, stored
// under objects/<first 2 hex digits>/<other 62> and named by the SHA-256 of those bytes.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace nurvex::object_store::detail {

using common::Json;

// True for exactly 64 lower-case hex digits: the only texts ever turned into object paths.
bool is_object_id(std::string_view text);

// Writes the object unless an intact copy is there already, first removing from its folder the
// temporary files of writers that no longer run; returns its id.
std::string write_object(const std::filesystem::path& objects_dir, const Json& value);

// Removes the temporary files that writers killed while writing an object left in the object
// folders (objects/<2 hex>/): those whose process no longer runs (common/files.hpp).
void remove_dead_writers_objects(const std::filesystem::path& objects_dir);

// Reads and checks an object: CorruptFileError when it is missing, its bytes do not hash to its
// id or are not a JSON object; InvalidInputError when id is not an object id.
Json read_object(const std::filesystem::path& objects_dir, std::string_view id);

}  // namespace nurvex::object_store::detail
