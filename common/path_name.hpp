#pragma once
// The name part and extension of a "/"-separated path, as POSIX path rules take them.
// Only "/" separates parts; a backslash is an ordinary character.
#include <string_view>

namespace nurvex::common {

// The text after the last "/", the whole path when it holds none ("" for "dir/").
inline std::string_view path_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension with its dot, from the last "." of the name part to the end; dots at the very
// start of the name do not count, so ".bashrc" and "..py" have none and "a.tar.gz" has ".gz".
inline std::string_view path_extension(std::string_view path) {
  const std::string_view name = path_name(path);
  const auto first_other = name.find_first_not_of('.');
  if (first_other == std::string_view::npos) return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < first_other) return {};
  return name.substr(dot);
}

}  // namespace nurvex::common
