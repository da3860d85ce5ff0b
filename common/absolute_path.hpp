#pragma once
// A path made absolute the way the coding stores take their root, without touching the disk.
#include <string>
#include <string_view>

namespace nurvex::common {

// A relative text is joined to the current working directory; repeated separators become one,
// "." parts and a trailing separator drop, ".." parts stay where they are (a symbolic link
// before them must still be followed), exactly two leading separators stay two. "" and "."
// name the working directory itself. Throws std::filesystem::filesystem_error when the working
// directory is gone.
std::string absolute_path(std::string_view text);

}  // namespace nurvex::common
