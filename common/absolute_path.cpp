/*
 * Makes paths absolute by text alone, joining a relative path to the working directory and
 * dropping empty and "." parts; lies_under tests containment by whole path parts.
 */
#include "common/absolute_path.hpp"

#include <filesystem>

#include "common/paths.hpp"

namespace nurvex::common {

std::string absolute_path(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  if (!text.empty() && text.front() == '/') {
    std::size_t leading = text.find_first_not_of('/');
    if (leading == std::string_view::npos) leading = text.size();
    // Two leading separators stay "//"; one, or three and more, become "/".
    out = leading == 2 ? "//" : "/";
    rest = text.substr(leading);
  } else {
    out = std::filesystem::current_path().string();
  }
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t next = rest.find('/', pos);
    if (next == std::string_view::npos) next = rest.size();
    const std::string_view part = rest.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    // Skips the separator after a root that already ends in one: with working directory "/home",
    // "a//./b/" gives "/home/a/b".
    if (out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

std::string absolute_normal_path(std::string_view text) { return normalize_path(absolute_path(text)); }

bool lies_under(std::string_view path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    // Requires a separator right after the folder, so "/ab" is not under "/a".
    if (folder == "/" ? path.size() > 1
                      : path.size() > folder.size() && path.starts_with(folder) &&
                            path[folder.size()] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace nurvex::common
