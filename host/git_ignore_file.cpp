/*
 * Parses the text of one git ignore file into patterns and judges paths against them. The
 * constructor cuts the text into lines and passes each line to add. add sorts each pattern into
 * one of three shapes: wholly literal, "*" followed by literal text, or a literal prefix followed
 * by a GitWildcard. verdict tries the patterns from last to first, and matches compares them with
 * a name or with a path made relative to base_, folding ASCII case when ignore_case_ is set.
 */
#include "host/git_ignore_file.hpp"

#include <utility>

namespace nurvex::host {

namespace {

// Trailing blanks drop, but not one escaped with a backslash.
std::string_view without_trailing_blanks(std::string_view line) {
  std::size_t keep = 0;  // the length up to the last byte that is no unescaped blank
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      keep = ++i + 1;
    } else if (line[i] != ' ') {
      keep = i + 1;
    }
  }
  return line.substr(0, keep);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (fold(x) != fold(y)) return false;
  }
  return true;
}

}  // namespace

GitIgnoreFile::GitIgnoreFile(std::string_view text, std::string base, bool ignore_case)
    : base_(std::move(base)), ignore_case_(ignore_case) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A "#" line is dropped before any CR is removed. A line holding only "\r" survives this check
    // and ends up empty in add.
    if (line.empty() || line.front() == '#') continue;
    // Strips the CR of CRLF line endings.
    if (line.back() == '\r') line.remove_suffix(1);
    add(without_trailing_blanks(line));
  }
}

void GitIgnoreFile::add(std::string_view line) {
  Pattern pattern;
  if (line.starts_with('!')) {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    pattern.folders_only = true;
    line.remove_suffix(1);
  }
  // A line such as "!", "/" or "!/" leaves nothing to match, so it adds no pattern.
  if (line.empty()) return;
  pattern.name_only = line.find('/') == std::string_view::npos;
  // Only a pattern with a slash is anchored, so its leading "/" is dropped. "/build" becomes the
  // literal "build", matched against the path below base_.
  if (!pattern.name_only && line.front() == '/') line.remove_prefix(1);
  // A backslash starts the wildcard part, so escapes are handled by GitWildcard.
  const std::size_t wildcard = line.find_first_of("*?[\\");
  pattern.literal = std::string(line.substr(0, wildcard));
  pattern.all_literal = wildcard == std::string_view::npos;
  if (pattern.all_literal) {
    // Nothing more to match.
  } else if (line[wildcard] == '*' &&
             line.find_first_of("*?[\\", wildcard + 1) == std::string_view::npos) {
    pattern.star_then = std::string(line.substr(wildcard + 1));
  } else {
    pattern.rest.emplace(line.substr(wildcard), ignore_case_);
  }
  patterns_.push_back(std::move(pattern));
}

bool GitIgnoreFile::same(std::string_view a, std::string_view b) const {
  return ignore_case_ ? ascii_equal_ignoring_case(a, b) : a == b;
}

bool GitIgnoreFile::matches(const Pattern& pattern, std::string_view path,
                            std::string_view name) const {
  std::string_view text = name;
  if (!pattern.name_only) {
    if (!base_.empty()) {
      // The path must begin with base_ and then "/". With base_ "src", "src/a.o" leaves "a.o",
      // while "src" itself fails.
      if (path.size() <= base_.size() || path[base_.size()] != '/' ||
          !same(path.substr(0, base_.size()), base_)) {
        return false;
      }
      path.remove_prefix(base_.size() + 1);
    }
    text = path;
  }
  if (text.size() < pattern.literal.size() ||
      !same(text.substr(0, pattern.literal.size()), pattern.literal)) {
    return false;
  }
  text.remove_prefix(pattern.literal.size());
  if (pattern.all_literal) return text.empty();
  if (pattern.star_then) {
    // The "*" takes what comes before the literal end, which holds no "/".
    const std::string& end = *pattern.star_then;
    return text.size() >= end.size() && same(text.substr(text.size() - end.size()), end) &&
           text.substr(0, text.size() - end.size()).find('/') == std::string_view::npos;
  }
  return pattern.rest->matches(text);
}

std::optional<bool> GitIgnoreFile::verdict(std::string_view path, std::string_view name,
                                           bool is_folder) const {
  // Walks from the last pattern back, so the first match found is the last one in the file and
  // decides.
  for (auto pattern = patterns_.rbegin(); pattern != patterns_.rend(); ++pattern) {
    if (pattern->folders_only && !is_folder) continue;
    if (matches(*pattern, path, name)) return !pattern->negated;
  }
  return std::nullopt;
}

}  // namespace nurvex::host
