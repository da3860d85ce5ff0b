#pragma once
// The syntax error for source whose parse grew too deep to finish safely (see parse_guard.hpp).
#include <string_view>

#include "common/errors.hpp"

namespace nurvex::pysource {

// CPython's "too many nested parentheses" at the first bracket nested past CPython's limit,
// counting brackets outside strings and comments; otherwise "source too complex to parse".
// `text` has its line ends normalised to LF.
SyntaxError too_deep_error(std::string_view text);

}  // namespace nurvex::pysource
