#include "pysource/respelling.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace nurvex::pysource {

namespace {

// Strings inside replacement fields inside strings... deeper than this are not followed (CPython
// itself stops far earlier on real code); the text is then left as it is.
constexpr int MAX_STRING_NESTING = 64;

enum class Tok { Name, Number, String, Op, LineEnd, End };

struct Token {
  Tok kind = Tok::End;
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A name that may prefix a string literal.
bool is_string_prefix(std::string_view name) {
  static constexpr std::array<std::string_view, 8> PREFIXES = {"r",  "u",  "b",  "f",
                                                               "br", "rb", "fr", "rf"};
  if (name.size() > 2) return false;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c | 0x20);
  for (auto p : PREFIXES) {
    if (lower == p) return true;
  }
  return false;
}

// Python's tokens as far as the respellings need them: strings (f-strings with their nested
// replacement fields) whole, comments and line joins skipped, line ends outside brackets kept.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  bool failed() const { return failed_; }

  Token next() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\f' || c == '\r') {
        ++at_;
      } else if (c == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
        at_ += 2;
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (c == '\n') {
        ++at_;
        if (depth_ == 0) return {Tok::LineEnd, at_ - 1, at_};
      } else {
        return token();
      }
    }
    return {Tok::End, at_, at_};
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;  // open brackets
  bool failed_ = false;

  char peek(std::size_t ahead) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }

  Token token() {
    const std::size_t begin = at_;
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (is_name_start(c)) {
      while (at_ < text_.size() && is_name_char(static_cast<unsigned char>(text_[at_]))) ++at_;
      const std::string_view name = text_.substr(begin, at_ - begin);
      if ((peek(0) == '\'' || peek(0) == '"') && is_string_prefix(name)) {
        skip_string(name, 0);
        return {Tok::String, begin, at_};
      }
      return {Tok::Name, begin, at_};
    }
    if (is_digit(static_cast<char>(c)) || (c == '.' && is_digit(peek(1)))) {
      const bool hex = c == '0' && (peek(1) | 0x20) == 'x';
      ++at_;
      while (at_ < text_.size()) {
        const char d = text_[at_];
        const char before = text_[at_ - 1];
        const bool exponent_sign =
            (d == '+' || d == '-') && !hex && (before == 'e' || before == 'E');
        if (!is_name_char(static_cast<unsigned char>(d)) && d != '.' && !exponent_sign) break;
        ++at_;
      }
      return {Tok::Number, begin, at_};
    }
    if (c == '\'' || c == '"') {
      skip_string("", 0);
      return {Tok::String, begin, at_};
    }
    static constexpr std::array<std::string_view, 5> THREE = {"**=", "//=", ">>=", "<<=", "..."};
    static constexpr std::array<std::string_view, 19> TWO = {
        "**", "//", "<<", ">>", "->", ":=", "==", "!=", "<=", ">=",
        "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "@="};
    const std::string_view rest = text_.substr(at_);
    for (auto op : THREE) {
      if (rest.starts_with(op)) return op_token(3);
    }
    for (auto op : TWO) {
      if (rest.starts_with(op)) return op_token(2);
    }
    if (c == '(' || c == '[' || c == '{') ++depth_;
    if ((c == ')' || c == ']' || c == '}') && depth_ > 0) --depth_;
    return op_token(1);
  }

  Token op_token(std::size_t size) {
    at_ += size;
    return {Tok::Op, at_ - size, at_};
  }

  // Moves past the string literal whose quote is under the cursor; prefix is the name before it.
  void skip_string(std::string_view prefix, int nesting) {
    if (nesting > MAX_STRING_NESTING) {
      failed_ = true;
      at_ = text_.size();
      return;
    }
    bool format = false;
    for (char p : prefix) format = format || (p | 0x20) == 'f';
    const char quote = text_[at_];
    const bool triple = peek(1) == quote && peek(2) == quote;
    at_ += triple ? 3 : 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\\') {
        at_ += 2;  // an escape, or a raw string's backslash, keeps the next character inside
      } else if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
        at_ += triple ? 3 : 1;
        return;
      } else if (c == '\n' && !triple) {
        return;  // unterminated
      } else if (format && c == '{' && peek(1) != '{') {
        ++at_;
        skip_replacement_field(nesting + 1);
      } else if (format && (c == '{' || c == '}') && peek(1) == c) {
        at_ += 2;
      } else {
        ++at_;
      }
    }
    at_ = std::min(at_, text_.size());
  }

  // Moves past the code of an f-string's replacement field and the format after its colon, up to
  // and including the closing brace.
  void skip_replacement_field(int nesting) {
    int brackets = 0;
    bool in_spec = false;
    while (at_ < text_.size() && !failed_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (in_spec) {
        if (c == '{') {
          ++at_;
          skip_replacement_field(nesting + 1);
        } else if (c == '}') {
          ++at_;
          return;
        } else {
          at_ += c == '\\' ? 2 : 1;
        }
      } else if (c == '\'' || c == '"') {
        skip_string("", nesting);
      } else if (is_name_start(c)) {
        const std::size_t begin = at_;
        while (at_ < text_.size() && is_name_char(static_cast<unsigned char>(text_[at_]))) ++at_;
        const std::string_view name = text_.substr(begin, at_ - begin);
        if ((peek(0) == '\'' || peek(0) == '"') && is_string_prefix(name)) {
          skip_string(name, nesting);
        }
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (c == '(' || c == '[' || c == '{') {
        ++brackets;
        ++at_;
      } else if (c == ')' || c == ']') {
        if (brackets > 0) --brackets;
        ++at_;
      } else if (c == '}') {
        ++at_;
        if (brackets == 0) return;
        --brackets;
      } else if (c == ':' && brackets == 0 && peek(1) != '=') {
        in_spec = true;
        ++at_;
      } else if (c == '!' && brackets == 0 && peek(1) != '=') {
        ++at_;  // a conversion: "!r", "!s", "!a"
      } else {
        ++at_;
      }
    }
    at_ = std::min(at_, text_.size());
  }
};

bool is_op(std::string_view text, const Token& t, std::string_view op) {
  return t.kind == Tok::Op && text.substr(t.begin, t.end - t.begin) == op;
}

bool is_name(std::string_view text, const Token& t, std::string_view name) {
  return t.kind == Tok::Name && text.substr(t.begin, t.end - t.begin) == name;
}

bool is_keyword(std::string_view name) {
  static constexpr std::array<std::string_view, 35> KEYWORDS = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  return std::find(KEYWORDS.begin(), KEYWORDS.end(), name) != KEYWORDS.end();
}

// A name the grammar reads as a generic type's before "[" in an annotation, where CPython reads
// a subscript: any name but keywords, soft keywords that begin a statement ("match [a, b]:",
// "case [x]:"), attributes, and the names that definitions and type aliases give.
bool is_subscripted_name(std::string_view text, const Token& previous, const Token& t,
                         const Token& next) {
  if (t.kind != Tok::Name || !is_op(text, next, "[")) return false;
  const std::string_view name = text.substr(t.begin, t.end - t.begin);
  if (is_keyword(name)) return false;
  const bool starts_line = previous.kind == Tok::LineEnd || previous.kind == Tok::End;
  if (starts_line && (name == "match" || name == "case")) return false;
  return !is_op(text, previous, ".") && !is_name(text, previous, "def") &&
         !is_name(text, previous, "class") && !is_name(text, previous, "type");
}

// Where a starred expression may begin.
bool opens_starred(std::string_view text, const Token& previous) {
  if (previous.kind == Tok::End || previous.kind == Tok::LineEnd) return true;
  if (previous.kind == Tok::Name) {
    return is_name(text, previous, "return") || is_name(text, previous, "yield") ||
           is_name(text, previous, "in") || is_name(text, previous, "for");
  }
  if (previous.kind != Tok::Op) return false;
  const std::string_view op = text.substr(previous.begin, previous.end - previous.begin);
  if (op == "," || op == "=" || op == "(" || op == "[" || op == ":" || op == ";") return true;
  // augmented assignments
  return op.size() >= 2 && op.back() == '=' && op != "==" && op != "!=" && op != "<=" &&
         op != ">=" && op != ":=";
}

// An operand the grammar cannot read after a star outside brackets: anything but a name (a
// name respelled as a number included).
bool is_unnamed_operand(std::string_view text, const Token& t, bool respelled_name) {
  switch (t.kind) {
    case Tok::String:
    case Tok::Number: return true;
    case Tok::Name:
      return respelled_name || is_name(text, t, "None") || is_name(text, t, "True") ||
             is_name(text, t, "False") || is_name(text, t, "await") || is_name(text, t, "lambda") ||
             is_name(text, t, "not") || is_name(text, t, "yield");
    case Tok::Op:
      return is_op(text, t, "(") || is_op(text, t, "[") || is_op(text, t, "{") ||
             is_op(text, t, "-") || is_op(text, t, "+") || is_op(text, t, "~") ||
             is_op(text, t, "...");
    default: return false;
  }
}

bool only_blanks(std::string_view text) {
  return !text.empty() && text.find_first_not_of(" \t") == std::string_view::npos;
}

// Lines of only a backslash that open a logical line join the next ones, and the blanks before
// the first backslash are the statement's indentation; the grammar adds the blanks of every
// joined line instead ("class K:" / "    \" / "    def m(self):" reads as indented by eight).
// When the statement's own line starts with the same blanks, the backslashes are spelled as
// blanks: the lines become blank, which the grammar passes over, and the indentation stays.
// `from` is the start of the line, `to` the statement's first token; what lies between is only
// blanks and line joins.
void respell_backslash_lines(std::string_view text, std::size_t from, std::size_t to, Respelling& out) {
  const std::string_view lead = text.substr(from, to - from);
  const std::size_t first_join = lead.find('\\');
  if (first_join == std::string_view::npos) return;
  const std::size_t last_line = lead.rfind('\n');
  if (lead.substr(0, first_join) != lead.substr(last_line + 1)) return;
  for (std::size_t at = first_join; at < lead.size(); ++at) {
    if (lead[at] == '\\') out.text[from + at] = ' ';
  }
  out.changed = true;
}

// Spells the star at `star` as a blank, its operand beginning at `operand`. A star that begins
// a statement takes its line's indentation along: form feeds where the star and the blanks
// after it were, then the indentation, so that the operand starts at the same byte and the
// indentation counted after the last form feed is the statement's own.
void respell_star(std::string_view text, std::size_t star, std::size_t operand,
                  bool starts_statement, Respelling& out) {
  out.text[star] = ' ';
  if (starts_statement) {
    const std::size_t line_end = text.rfind('\n', star);
    const std::size_t line = line_end == std::string_view::npos ? 0 : line_end + 1;
    const std::string_view blanks = text.substr(line, operand - line);
    const std::size_t moved = operand - star;
    if (blanks.substr(0, star - line).find_first_not_of(" \t\f") == std::string_view::npos &&
        blanks.substr(star - line + 1).find_first_not_of(" \t") == std::string_view::npos) {
      for (std::size_t at = line; at < operand; ++at) {
        out.text[at] = at < line + moved ? '\f' : text[at - moved];
      }
    }
  }
  out.places.stars.push_back(
      {static_cast<std::uint32_t>(star), static_cast<std::uint32_t>(operand)});
  out.changed = true;
}

}  // namespace

Respelling respell(std::string_view text) {
  Respelling out;
  out.text = std::string(text);
  Lexer lexer(text);
  std::vector<Token> tokens;
  for (Token t = lexer.next(); t.kind != Tok::End; t = lexer.next()) tokens.push_back(t);
  if (lexer.failed()) return Respelling{std::string(text), {}, false};
  const Token none{Tok::End, 0, 0};
  const auto at = [&](std::size_t i) -> const Token& {
    return i < tokens.size() ? tokens[i] : none;
  };
  const auto before = [&](std::size_t i, std::size_t back) -> const Token& {
    return i >= back ? tokens[i - back] : none;
  };
  // Whether the name at i is spelled as zeros.
  const auto respelled_name = [&](std::size_t i) {
    return is_subscripted_name(text, before(i, 1), at(i), at(i + 1));
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& current = tokens[i];
    const Token& previous = before(i, 1);
    if (current.kind != Tok::LineEnd && (previous.kind == Tok::LineEnd || previous.kind == Tok::End)) {
      respell_backslash_lines(text, previous.kind == Tok::LineEnd ? previous.end : 0, current.begin, out);
    }
    if (respelled_name(i)) {
      std::fill(out.text.begin() + static_cast<std::ptrdiff_t>(current.begin),
                out.text.begin() + static_cast<std::ptrdiff_t>(current.end), '0');
      out.places.names.push_back(static_cast<std::uint32_t>(current.begin));
      out.changed = true;
    }
    if (!is_op(text, current, "*")) continue;
    const Token& following = at(i + 1);
    if (is_name(text, before(i, 2), "__future__") && is_name(text, previous, "import")) {
      out.text[current.begin] = '_';
      out.places.stars.push_back(
          {static_cast<std::uint32_t>(current.begin), static_cast<std::uint32_t>(current.begin)});
      out.changed = true;
    } else if (is_name(text, previous, "except") &&
               only_blanks(text.substr(previous.end, current.begin - previous.end))) {
      out.text[previous.end] = '*';
      out.text[current.begin] = ' ';
      out.changed = true;
    } else if (opens_starred(text, previous) &&
               (is_unnamed_operand(text, following, respelled_name(i + 1)) ||
                is_op(text, previous, ":"))) {
      respell_star(text, current.begin, following.begin,
                   previous.kind == Tok::LineEnd || previous.kind == Tok::End, out);
    }
  }
  std::sort(out.places.stars.begin(), out.places.stars.end(),
            [](const RespelledStar& a, const RespelledStar& b) { return a.operand < b.operand; });
  return out;
}

}  // namespace nurvex::pysource
