#pragma once
#include <string>
#include <string_view>

namespace nurvex::coding::chunking::flow {

// The flow module's own short language map: ".py", ".js", ".ts" and ".html" (letter case
// ignored); "other" for anything else.
std::string detect_language(std::string_view file_path);

}  // namespace nurvex::coding::chunking::flow
