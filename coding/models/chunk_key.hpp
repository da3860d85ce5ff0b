#pragma once
// A chunk dictionary as the chunk registry keeps it: under its "hash_id", without its "vector".
#include <cstddef>
#include <string>

#include "common/json.hpp"

namespace nurvex::coding::models {

// The chunk's "hash_id" as a key: "" when it is missing or falsy; a non-text id (a number, say)
// is keyed by its text form.
std::string chunk_key(const common::Json& chunk);

// A copy of the chunk object with every member but "vector", in the same order: a vector a
// chunk carries is never stored with it. The chunk must be an object. Room is made for
// `spare_members` more members, so adding them copies nothing.
common::Json without_vector(const common::Json& chunk, std::size_t spare_members = 0);

}  // namespace nurvex::coding::models
