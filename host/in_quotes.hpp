#pragma once
// Paths and names in the host's messages stand in double quotes, so that blanks and empty
// names show.
#include <string>
#include <string_view>

namespace nurvex::host {

inline std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace nurvex::host
