#pragma once
// What every reader of an agent's file contexts needs of each record: a "file_path" that is text
// when present (null reads as missing), to find, list, judge or remove the file. A file holding
// a record without one is as damaged as one that is not JSON: every reader fails naming it,
// instead of each passing over the record in its own way (no hits, an error naming no file).
#include <filesystem>

#include "coding/store/record_table.hpp"

namespace nurvex::coding::store::detail {

// Throws CorruptFileError "FILE holds a record whose "file_path" is not text" when one does.
void check_readable_records(const std::filesystem::path& file, const RecordTable& records);

}  // namespace nurvex::coding::store::detail
