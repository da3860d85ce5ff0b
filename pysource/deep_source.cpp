#include "pysource/deep_source.hpp"

#include <cstddef>

#include "pysource/module_converter.hpp"

namespace nurvex::pysource {

namespace {

// Where a scan stands in the text.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;
  int line = 1;
  std::size_t line_start = 0;

  bool done() const { return at >= text.size(); }
  char peek(std::size_t ahead = 0) const {
    return at + ahead < text.size() ? text[at + ahead] : '\0';
  }
  void advance() {
    if (text[at] == '\n') {
      ++line;
      line_start = at + 1;
    }
    ++at;
  }
};

// Moves past the string literal whose opening quote is under the cursor. A backslash keeps the
// next character inside (raw strings too); a one-quote string also ends at a line end.
void skip_string(Cursor& c) {
  const char quote = c.peek();
  const bool triple = c.peek(1) == quote && c.peek(2) == quote;
  for (int i = 0; i < (triple ? 3 : 1); ++i) c.advance();
  while (!c.done()) {
    const char ch = c.peek();
    if (ch == '\\') {
      c.advance();
      if (!c.done()) c.advance();
    } else if (ch == quote && (!triple || (c.peek(1) == quote && c.peek(2) == quote))) {
      for (int i = 0; i < (triple ? 3 : 1); ++i) c.advance();
      return;
    } else if (ch == '\n' && !triple) {
      return;
    } else {
      c.advance();
    }
  }
}

}  // namespace

SyntaxError too_deep_error(std::string_view text) {
  Cursor c{text};
  int depth = 0;
  while (!c.done()) {
    const char ch = c.peek();
    if (ch == '#') {
      while (!c.done() && c.peek() != '\n') c.advance();
    } else if (ch == '\'' || ch == '"') {
      skip_string(c);
    } else {
      if (ch == '(' || ch == '[' || ch == '{') {
        if (++depth > MAX_BRACKETS)
          return SyntaxError("too many nested parentheses", c.line,
                             static_cast<int>(c.at - c.line_start) + 1);
      } else if ((ch == ')' || ch == ']' || ch == '}') && depth > 0) {
        --depth;
      }
      c.advance();
    }
  }
  return SyntaxError("source too complex to parse");
}

}  // namespace nurvex::pysource
