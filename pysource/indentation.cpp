#include "pysource/indentation.hpp"

#include <algorithm>

#include "common/errors.hpp"

namespace nurvex::pysource {

namespace {
constexpr int TAB_SIZE = 8;
constexpr int MAX_INDENT = 100;
}  // namespace

void check_indentation(std::string_view text, std::vector<LogicalLine> lines) {
  std::sort(lines.begin(), lines.end(), [](const LogicalLine& a, const LogicalLine& b) {
    return a.line != b.line ? a.line < b.line : a.col < b.col;
  });
  // Byte offset of the start of every line.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }

  const auto line_text = [&](std::size_t index) {  // 0-based, without its line end
    const std::size_t begin = starts[index];
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1] - 1 : text.size();
    return text.substr(begin, end - begin);
  };
  const auto ends_in_backslash = [&](std::size_t index) {
    const std::string_view t = line_text(index);
    return !t.empty() && t.back() == '\\';
  };
  // A line holding only blanks and a backslash, joined to the next one.
  const auto only_backslash = [&](std::size_t index) {
    const std::string_view t = line_text(index);
    return !t.empty() && t.back() == '\\' && t.find_first_not_of(" \t\f") == t.size() - 1;
  };

  std::vector<int> cols{0};
  std::vector<int> altcols{0};
  int previous_line = 0;
  for (const auto& logical : lines) {
    if (logical.line == previous_line) continue;
    previous_line = logical.line;
    if (logical.line < 1 || static_cast<std::size_t>(logical.line) > starts.size()) continue;
    const std::size_t index = static_cast<std::size_t>(logical.line) - 1;
    const std::size_t start = starts[index];
    std::size_t first = start;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\f')) ++first;
    if (first - start != static_cast<std::size_t>(logical.col)) continue;
    // Lines of only a backslash before the statement belong to its indentation; a line continued
    // from a statement's own text opens no logical line.
    std::size_t run = index;
    while (run > 0 && only_backslash(run - 1)) --run;
    if (run > 0 && ends_in_backslash(run - 1)) continue;
    // The indentation runs over the backslash lines: the first backslash after some indentation
    // fixes it, else the statement's own line does.
    int col = 0;
    int altcol = 0;
    int backslash_col = 0;
    for (std::size_t i = starts[run]; i < first; ++i) {
      char c = text[i];
      if (c == ' ') {
        ++col;
        ++altcol;
      } else if (c == '\t') {
        col = (col / TAB_SIZE + 1) * TAB_SIZE;
        ++altcol;
      } else if (c == '\f') {
        col = altcol = 0;
      } else if (c == '\\' && backslash_col == 0) {
        backslash_col = col;
      }
    }
    if (backslash_col != 0) col = altcol = backslash_col;
    const int line = logical.line;
    if (col == cols.back()) {
      if (altcol != altcols.back())
        throw SyntaxError("inconsistent use of tabs and spaces in indentation", line);
    } else if (col > cols.back()) {
      if (static_cast<int>(cols.size()) >= MAX_INDENT)
        throw SyntaxError("too many levels of indentation", line);
      if (altcol <= altcols.back())
        throw SyntaxError("inconsistent use of tabs and spaces in indentation", line);
      cols.push_back(col);
      altcols.push_back(altcol);
    } else {
      while (cols.size() > 1 && col < cols.back()) {
        cols.pop_back();
        altcols.pop_back();
      }
      if (col != cols.back()) throw SyntaxError("unindent does not match any outer indentation level", line);
      if (altcol != altcols.back())
        throw SyntaxError("inconsistent use of tabs and spaces in indentation", line);
    }
    const int level = static_cast<int>(cols.size()) - 1;
    if (level > logical.depth) throw SyntaxError("unexpected indent", line);
    if (level < logical.depth) throw SyntaxError("expected an indented block", line);
  }
}

}  // namespace nurvex::pysource
