#pragma once
// Reading stored records the way every store operation does: a missing or null member reads as
// its default, a member of the wrong kind is a corrupt file (never silently taken as a default).
#include <cstddef>
#include <string>
#include <string_view>

#include "coding/store/readable_sources.hpp"
#include "common/json.hpp"

namespace nurvex::coding::store::detail {

using common::Json;

// The text member, the fallback when missing or null; CorruptFileError for any other kind.
std::string text_or(const Json& obj, std::string_view key, std::string_view fallback = "");

// The number member (an integer or float Json; booleans count 0/1), integer 0 when missing or
// null; CorruptFileError for any other kind.
Json number_or_zero(const Json& obj, std::string_view key);

// The list member, an empty list when missing or null; CorruptFileError for any other kind.
const Json& list_or_empty(const Json& obj, std::string_view key);

// A copy of the member, the fallback when missing or null.
Json value_or(const Json& obj, std::string_view key, const Json& fallback);

// Adds a number to a running total, keeping integers integral as long as both are.
void add_number(Json& total, const Json& number);
double as_double(const Json& number);
// a > b for two numbers (for largest-first stable sorts).
bool number_greater(const Json& a, const Json& b);

// hits as a percentage of hits + misses rounded to 2 decimals; the integer 0 without any.
Json hit_rate(const Json& hits, const Json& misses);

// Why the value cannot be an agent's file contexts (a list of records), or nullptr.
const char* records_fault(const Json& data);

// normalize_path of the record's "file_path" ("" when missing).
std::string record_path_key(const Json& record);

// Position of the first record whose record_path_key is the key, or -1.
std::ptrdiff_t find_record(const Json& records, const std::string& key);

// The "hash_id" of each chunk of the record that has a truthy one, in chunk order.
Json chunk_hash_ids(const Json& record);

// Freshness of a stored file at an already normalised, non-empty path:
// "fresh", "stale", "missing" or "unknown" (exists but cannot be read or hashed, or `readable`
// refuses it). A file written by path is always "fresh".
std::string freshness_of(const std::string& normalised_path, const Json& record,
                         const ReadableSources& readable);

// record["access_count"] + 1 (missing counts 0).
Json incremented_access_count(const Json& record);

}  // namespace nurvex::coding::store::detail
