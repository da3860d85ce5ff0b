#pragma once
// The forms that readers of stored chunks rely on (the analyses, the search views, the
// summaries, the symbol queries), checked before a chunk is stored: one malformed chunk fails
// the call that brings it, instead of every later analysis of the agent's files.
#include <cstddef>
#include <string>

#include "common/json.hpp"

namespace nurvex::coding::models {

// How deep a chunk member may nest: the agent file holds each chunk inside three containers
// ([ {record "chunks": [ chunk ] } ]) and is read back to common::MAX_JSON_DEPTH levels.
inline constexpr std::size_t MAX_CHUNK_MEMBER_DEPTH = common::MAX_JSON_DEPTH - 4;

// "keywords" as a caller hands them to ingestion, which makes a list of texts of them (a
// text, a list of texts, or any falsy value), or as they are stored (a list of texts, or null).
enum class KeywordsForm { Supplied, Stored };

// Refuses the chunk with an InvalidInputError that starts with `which` ("chunk 2") and names
// the member. Nesting is checked first and without recursion, before anything else looks
// inside. The forms:
//   every chunk:   "content", "summary" and "type" text; "name" text or null; "token_count" a
//                  number (booleans count) or null; "calls" a list of dictionaries whose
//                  "target" is text; "keywords" as `keywords` says.
//   "function" and "method" chunks, in addition: "name" present; "parameters" a list of
//                  dictionaries each with a text "name"; "start_line" a number, boolean or null.
// A member that is missing passes unless said otherwise; other members may hold anything.
void check_chunk(const common::Json& chunk, const std::string& which, KeywordsForm keywords);

// check_chunk for every chunk of the list ("chunk 0", "chunk 1", ...); the list itself must be
// a list.
void check_chunks(const common::Json& chunks, KeywordsForm keywords);

}  // namespace nurvex::coding::models
