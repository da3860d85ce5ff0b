#pragma once
// Reading stored records the way the coding tools do (like a dictionary's get): a missing key
// gives the default, a present value is used as it is, null included. Where a value must be of
// one kind to be used, any other kind (null included) is a corrupt record, since only chunks a
// client supplied can carry one.
#include <string>
#include <string_view>
#include <vector>

#include "coding/store/record_table.hpp"
#include "common/json.hpp"
#include "common/python.hpp"

namespace nurvex::coding::api::detail {

using common::Json;

using common::find_member;
using common::member_or;

// The text member, the fallback when missing; CorruptFileError for any other kind.
std::string text_member(const Json& obj, std::string_view key, std::string_view fallback = "");

// The list member, an empty list when missing; CorruptFileError for any other kind.
const Json& list_member(const Json& obj, std::string_view key);
// The same, for changing the list in place; nullptr when the key is missing.
Json* mutable_list_member(Json& obj, std::string_view key);

// A chunk whose "type" is "function" or "method".
bool is_function_like(const Json& chunk);

// An element of a list that must be an object (a chunk, a call); CorruptFileError otherwise.
const Json& object_item(const Json& item, std::string_view what);

// The "hash_id" (models::chunk_key) of every chunk of the record that has a truthy one, in
// order, repeats kept; all_chunk_keys does the same over every record of a list.
std::vector<std::string> chunk_keys(const Json& record);
std::vector<std::string> all_chunk_keys(const Json& records);
// The same from a table: from the records' summaries, reading a record only when its "chunks"
// is not a list.
std::vector<std::string> chunk_keys(const store::RecordTable& records, std::size_t index);
std::vector<std::string> all_chunk_keys(const store::RecordTable& records);

// The first record whose normalised "file_path" ("" when missing) equals the normalised path.
const Json* find_record(const Json& records, std::string_view normalised_path);
Json* find_record(Json& records, std::string_view normalised_path);

}  // namespace nurvex::coding::api::detail
