/*
 * Trims "/" at both ends, splits the rest at each "/", and lower-cases the first part to name the
 * root.
 */
#include "common/virtual_path.hpp"

#include "common/text.hpp"

namespace nurvex::common {

std::string trim_slashes(std::string_view path) {
  const auto first = path.find_first_not_of('/');
  // A path of only "/" or an empty one has no such character, so it becomes "" here rather than an
  // inverted substring.
  if (first == std::string_view::npos) return {};
  const auto last = path.find_last_not_of('/');
  return std::string(path.substr(first, last - first + 1));
}

VirtualPath parse_virtual_path(std::string_view path) {
  VirtualPath parsed;
  parsed.parts = split(trim_slashes(path), "/");
  parsed.root = to_lower(parsed.parts.front());
  return parsed;
}

}  // namespace nurvex::common
