#include "pysource/stray_characters.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "common/errors.hpp"

namespace nurvex::pysource {

namespace {

struct Stray {
  std::string_view bytes;  // UTF-8
  const char* name;
};

constexpr std::array<Stray, 4> STRAYS = {{{"\v", "U+000B"},
                                          {"\xE2\x80\x8B", "U+200B"},
                                          {"\xE2\x81\xA0", "U+2060"},
                                          {"\xEF\xBB\xBF", "U+FEFF"}}};

// Whether the smallest node around a character is text: a string's content (a format spec's
// included) or a comment.
bool is_text(TSNode node) {
  const std::string_view type = ts_node_type(node);
  return type == "string_content" || type == "escape_sequence" || type == "format_specifier" ||
         type == "comment";
}

}  // namespace

void check_stray_characters(TSNode root, std::string_view text) {
  std::size_t first = std::string_view::npos;
  const char* name = nullptr;
  for (const Stray& stray : STRAYS) {
    // Texts hold them rarely, and almost only in strings and comments: look for them first.
    for (std::size_t at = text.find(stray.bytes); at < first; at = text.find(stray.bytes, at + 1)) {
      const auto begin = static_cast<std::uint32_t>(at);
      const auto end = static_cast<std::uint32_t>(at + stray.bytes.size());
      if (is_text(ts_node_descendant_for_byte_range(root, begin, end))) continue;
      first = at;
      name = stray.name;
    }
  }
  if (first == std::string_view::npos) return;
  const std::string_view before = text.substr(0, first);
  const std::size_t line_end = before.rfind('\n');
  const std::size_t column = line_end == std::string_view::npos ? first : first - line_end - 1;
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  throw SyntaxError(std::string("invalid non-printable character ") + name, static_cast<int>(line),
                    static_cast<int>(column) + 1);
}

}  // namespace nurvex::pysource
