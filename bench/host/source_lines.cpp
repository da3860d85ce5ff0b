/*
 * Splits bytes into lines that keep their breaks and finds where a line's text ends, which is
 * where comments are inserted and where a continuing backslash is looked for.
 */
#include "source_lines.hpp"

namespace nurvex::bench {

std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\n', start);
    // Without a final newline the last piece runs to the end: "a\nb" gives "a\n" and "b"; empty
    // input gives no lines.
    const auto next = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, next - start));
    start = next;
  }
  return lines;
}

std::size_t text_end(const std::string& line) {
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  return end;
}

bool continues(const std::string& line) {
  const std::size_t end = text_end(line);
  return end > 0 && line[end - 1] == '\\';
}

}  // namespace nurvex::bench
