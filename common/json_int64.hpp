#pragma once
// Reading a JSON integer as int64. The JSON reader gives non-negative integers as unsigned, so
// both kinds must be looked at; the ones above INT64_MAX do not fit.
#include <cstdint>
#include <optional>

#include "common/json.hpp"

namespace nurvex::common {

// The value when it is an integer that fits int64; nullopt for any other value (floats and
// booleans included).
std::optional<std::int64_t> json_int64(const Json& value);

}  // namespace nurvex::common
