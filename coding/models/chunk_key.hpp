#pragma once
// A chunk dictionary as the chunk registry keeps it: under its "hash_id", without its "vector".
#include <string>

#include "common/json.hpp"

namespace nurvex::coding::models {

// The chunk's "hash_id" as a key: "" when it is missing or falsy; a non-text id (a number, say)
// is keyed by its text form.
std::string chunk_key(const common::Json& chunk);

// A copy of the chunk object with every member but "vector", in the same order: a vector a
// chunk carries is never stored with it. The chunk must be an object.
common::Json without_vector(const common::Json& chunk);

}  // namespace nurvex::coding::models
