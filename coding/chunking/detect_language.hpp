#pragma once
#include <string>
#include <string_view>

namespace nurvex::coding::chunking {

// The language name of a file from its extension (letter case ignored); "other" when the
// extension is unknown or missing.
std::string detect_language(std::string_view file_path);

}  // namespace nurvex::coding::chunking
