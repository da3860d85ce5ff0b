#include "common/absolute_path.hpp"

#include <filesystem>

namespace nurvex::common {

std::string absolute_path(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  if (!text.empty() && text.front() == '/') {
    std::size_t leading = text.find_first_not_of('/');
    if (leading == std::string_view::npos) leading = text.size();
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
    if (out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

}  // namespace nurvex::common
