#pragma once
// Virtual paths of the folder views: "/" at either end is ignored, the rest splits at every "/"
// (an empty part between two "/" stays a part), and the first part, lower-cased, names the root
// folder. Other parts keep their case.
#include <string>
#include <string_view>
#include <vector>

namespace nurvex::common {

// The path without any "/" at its start or end; nothing else is trimmed.
std::string trim_slashes(std::string_view path);

struct VirtualPath {
  std::vector<std::string> parts;  // never empty: "" splits into one empty part
  std::string root;                // the first part, lower-cased
};
VirtualPath parse_virtual_path(std::string_view path);

}  // namespace nurvex::common
