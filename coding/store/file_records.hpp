#pragma once
// Putting a file context into an agent's list of records: storing a file's chunks does it, and so
// does writing a file by path through the coding folder view, with content of its own.
#include <functional>
#include <string>

#include "coding/store/record_table.hpp"
#include "common/json.hpp"

namespace nurvex::coding::store::detail {

using common::Json;

// Members that only a file written by path holds: its content and what is derived from it.
inline constexpr const char* WRITTEN_CONTENT_KEYS[] = {"content", "line_count", "size_bytes",
                                                       "keywords", "content_summary"};

// Whether the record holds content written by path: that content is the file itself, with no
// copy on disk to compare with or to read again.
bool written_by_path(const Json& record);

// Updates the first record at the (normalised) key in place: members keep their position, new
// ones are appended, the access count goes up. Without one, appends members with "id" new_id,
// "created_at" now and an access count of 1. `written` holds the WRITTEN_CONTENT_KEYS members of
// a file written by path; when it is empty, the record's written content goes with it.
void put_file_record(Json& records, const std::string& key, const Json& members,
                     const Json& written, const std::string& new_id, const std::string& now);
// The same, moving the members' values (a file's chunks) into the record.
void put_file_record(Json& records, const std::string& key, Json&& members, const Json& written,
                     const std::string& new_id, const std::string& now);
// The same on an agent's table of records. `keep`, when given, sees the stored record before
// the members replace its own, and may change them to keep what they can of it.
using KeepStored = std::function<void(const Json& stored, Json& members)>;
void put_file_record(RecordTable& records, const std::string& key, Json&& members,
                     const Json& written, const std::string& new_id, const std::string& now,
                     const KeepStored& keep = nullptr);

// The positions of the records whose path key is the key, ascending.
std::vector<std::size_t> records_at(const RecordTable& records, const std::string& key);

}  // namespace nurvex::coding::store::detail
