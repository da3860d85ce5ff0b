#pragma once
// A path made absolute the way the coding stores take their root, without touching the disk.
#include <string>
#include <string_view>
#include <vector>

namespace nurvex::common {

// A relative text is joined to the current working directory; repeated separators become one,
// "." parts and a trailing separator drop, ".." parts stay where they are (a symbolic link
// before them must still be followed), exactly two leading separators stay two. "" and "."
// name the working directory itself. Throws std::filesystem::filesystem_error when the working
// directory is gone.
std::string absolute_path(std::string_view text);

// absolute_path, then normalize_path: ".." parts resolved lexically too. One spelling for every
// way of naming a path from the working directory.
std::string absolute_normal_path(std::string_view text);

// Whether the absolute normal path lies strictly below one of the absolute normal folders.
bool lies_under(std::string_view path, const std::vector<std::string>& folders);

}  // namespace nurvex::common
