#pragma once
// Reading members of stored records as the folder view does: a member that is present is taken
// as stored (null included); only a missing member takes the default.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/python.hpp"

namespace nurvex::coding::vfs::detail {

using common::Json;

using common::member_or;

// The text member, the fallback when missing; CorruptFileError for anything else (null too).
std::string text_member(const Json& record, std::string_view key, std::string_view fallback);

// The number member as an integer (a float truncated toward zero, a boolean 0 or 1), 0 when
// missing; CorruptFileError for anything else (null too).
std::int64_t integer_member(const Json& record, std::string_view key);

// Adds a number member (0 when missing) to a running total: integers stay integers, a float
// makes the total a float; CorruptFileError for a member that is not a number.
void add_number_member(Json& total, const Json& record, std::string_view key);

}  // namespace nurvex::coding::vfs::detail
