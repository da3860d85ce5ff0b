/*
 * Turns a JSON integer into int64, checking unsigned ones against the int64 maximum.
 */
#include "common/json_int64.hpp"

#include <limits>

namespace nurvex::common {

std::optional<std::int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 2^63 arrives unsigned, one above the maximum, so it gives nullopt.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace nurvex::common
