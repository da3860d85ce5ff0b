#pragma once
// Store files opened without following a symbolic link at the file itself. A store folder under
// the current folder can come from a cloned repository, whose links would otherwise make a
// program change files elsewhere; a store folder that is itself a link is the user's own choice
// and stays allowed.
#include <filesystem>
#include <string_view>

namespace nurvex::common {

// The path with its folder resolved (every link in it followed), so that an open that follows no
// link (O_NOFOLLOW, SQLite's SQLITE_OPEN_NOFOLLOW, which refuses a link anywhere in the path)
// refuses only a link at the file itself.
std::filesystem::path with_folder_resolved(const std::filesystem::path& file);

// Throws IoError "cannot open WHAT PATH: it is a symbolic link" when the path is one.
void refuse_symbolic_link(const std::filesystem::path& file, std::string_view what);

}  // namespace nurvex::common
