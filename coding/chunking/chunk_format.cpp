/*
 * Turns a chunk's raw source into its stored forms. The text is split into lines, and each line is
 * prefixed with its number counted from the chunk's first line. The hash comes from the raw text
 * with whitespace collapsed, and the token estimate from the numbered text.
 */
#include "coding/chunking/chunk_format.hpp"

#include "coding/models/token_ratio.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"

namespace nurvex::coding::chunking {

std::vector<std::string> split_source_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\n' && c != '\r') {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one line end: "a\r\nb" gives ["a","b"], "a\n\nb" gives ["a","","b"], and
    // "a\n" gives ["a"].
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = ++i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string numbered_content(const std::vector<std::string>& lines, std::int64_t first_line) {
  std::string out;
  std::int64_t number = first_line;
  for (const std::string& line : lines) {
    if (!out.empty()) out += ' ';
    out += "line:";
    out += std::to_string(number++);
    out += ' ';
    out += line;
  }
  return out;
}

// The hash is taken from the raw text, not the numbered one, so the same code moved to other lines
// keeps its hash_id.
std::string chunk_hash_id(std::string_view source_text) {
  return common::sha256_hex(common::collapse_whitespace(source_text));
}

// The cast truncates toward zero.
std::int64_t chunk_token_count(std::string_view numbered) {
  return static_cast<std::int64_t>(static_cast<double>(common::cp_length(numbered)) *
                                   models::TOKENS_PER_CHAR_RATIO);
}

}  // namespace nurvex::coding::chunking
