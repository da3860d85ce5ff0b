// Our own JSON writer and reader: nlohmann's dump and parse differ from the stored format on
// floats, NaN tokens, blanks after separators, huge numbers and the byte-order mark.
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/parallel_text.hpp"
#include "common/text.hpp"

namespace nurvex::common {

// ---------------------------------------------------------------------------------------------
// Float text

namespace {

// Room format_python_float needs: the longest text is 24 bytes, but copies are made in fixed
// 24-byte blocks (a variable-length memcpy costs more than the digits themselves).
constexpr std::size_t FLOAT_ROOM = 48;
constexpr std::size_t BLOCK = 24;

// Writes Python's repr of a finite double into buf (FLOAT_ROOM bytes); returns the length.
// No allocation: the JSON writer calls it for every number of every vector.
std::size_t format_python_float(double value, char* buf) {
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02", then laid out again.
  char sci[FLOAT_ROOM];
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  char* out = buf;
  if (*p == '-') *out++ = *p++;
  // p: the first digit, then ".rest" when there is more than one digit.
  const char* e = sci_end - 4;  // the exponent has two or three digits
  if (*e != 'e') --e;
  const char* const rest = p + 2;
  const std::size_t rest_count = e > p + 1 ? static_cast<std::size_t>(e - rest) : 0;
  const std::size_t digit_count = 1 + rest_count;
  int exponent = 0;
  for (const char* d = e + 2; d < sci_end; ++d) exponent = exponent * 10 + (*d - '0');
  if (e[1] == '-') exponent = -exponent;

  // The digits (at most 17) as one run, the point left out; room for a block read past them.
  char digits[FLOAT_ROOM];
  digits[0] = *p;
  std::memcpy(digits + 1, rest, BLOCK);
  auto put = [&](const char* from, std::size_t count) {
    std::memcpy(out, from, BLOCK);
    out += count;
  };
  if (exponent >= -4 && exponent <= 15) {
    if (exponent >= 0) {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digit_count <= int_len) {
        put(digits, digit_count);
        for (std::size_t i = digit_count; i < int_len; ++i) *out++ = '0';
        *out++ = '.';
        *out++ = '0';
      } else {
        put(digits, int_len);
        *out++ = '.';
        put(digits + int_len, digit_count - int_len);
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
      put(digits, digit_count);
    }
    return static_cast<std::size_t>(out - buf);
  }

  // Scientific: to_chars already wrote it as Python does, with at least two exponent digits.
  put(p, static_cast<std::size_t>(sci_end - p));
  return static_cast<std::size_t>(out - buf);
}

}  // namespace

std::string python_float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[FLOAT_ROOM];
  return std::string(buffer, format_python_float(value, buffer));
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  const char escape[6] = {'\\', 'u', HEX_DIGITS[(unit >> 12) & 0xF], HEX_DIGITS[(unit >> 8) & 0xF],
                          HEX_DIGITS[(unit >> 4) & 0xF], HEX_DIGITS[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Printable ASCII other than the quote and the backslash: written as it is.
constexpr bool is_plain(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

// Whether all eight bytes of a word are plain, tested at once: text is mostly long plain runs.
bool all_plain(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  auto has_zero_byte = [&](std::uint64_t v) { return ((v - ONES) & ~v & HIGHS) != 0; };
  const bool has_high = (word & HIGHS) != 0;
  const bool has_control = ((word - ONES * 0x20) & ~word & HIGHS) != 0;
  return !has_high && !has_control && !has_zero_byte(word ^ (ONES * 0x7F)) &&
         !has_zero_byte(word ^ (ONES * '"')) && !has_zero_byte(word ^ (ONES * '\\'));
}

// Length of the run of plain bytes at the start of text.
std::size_t plain_run(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (!all_plain(word)) break;
  }
  while (i < text.size() && is_plain(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// Escapes one character that is not plain: a quote, a backslash, a control, DEL or non-ASCII.
void append_escaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: break;
  }
  if (cp < 0x10000) {
    append_u_escape(out, cp);
  } else {
    const char32_t v = cp - 0x10000;
    append_u_escape(out, 0xD800 + (v >> 10));
    append_u_escape(out, 0xDC00 + (v & 0x3FF));
  }
}

// Python's json.dumps(ensure_ascii=True): printable ASCII stays, everything else is escaped.
// Bytes that are not UTF-8 (a string nlohmann holds may contain any) are written as U+FFFD.
// Runs of plain characters are appended whole: most text is mostly plain.
void append_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::string repaired;
  bool utf8_checked = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = plain_run(text.substr(i));
    out.append(text.data() + i, run);
    i += run;
    if (i == text.size()) break;
    if (!utf8_checked && static_cast<unsigned char>(text[i]) >= 0x80) {
      utf8_checked = true;
      // All before is ASCII, so repairing the rest alone gives what repairing the whole would.
      const std::string_view rest = text.substr(i);
      if (!is_valid_utf8(rest)) {
        repaired = decode_utf8_lossy(rest);
        text = repaired;
        i = 0;
      }
    }
    append_escaped(out, next_code_point(text, i));
  }
  out.push_back('"');
}

// A float as the writer spells it, into buf (FLOAT_ROOM bytes); returns the length.
std::size_t format_json_float(double value, char* buf) {
  auto token = [&](std::string_view text) {
    std::memcpy(buf, text.data(), text.size());
    return text.size();
  };
  if (std::isnan(value)) return token("NaN");
  if (std::isinf(value)) return token(value > 0 ? "Infinity" : "-Infinity");
  return format_python_float(value, buf);
}

void append_float(std::string& out, double value) {
  char buffer[FLOAT_ROOM];
  out.append(buffer, format_json_float(value, buffer));
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

class Writer {
 public:
  Writer(std::string& out, JsonStyle style) : out_(out), indented_(style == JsonStyle::Indented) {}
  // A writer that hands what it made to the sink whenever it holds `bound` bytes between two
  // items, so that a large value is never held whole as text.
  Writer(std::string& out, JsonStyle style, const TextSink& sink, std::size_t bound)
      : out_(out), indented_(style == JsonStyle::Indented), sink_(&sink), bound_(bound) {}

  void write(const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_ += "null";
        return;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        append_integer(out_, value.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        append_integer(out_, value.get<std::uint64_t>());
        return;
      case Json::value_t::number_float:
        append_float(out_, value.get<double>());
        return;
      case Json::value_t::string:
        append_string(out_, value.get_ref<const std::string&>());
        return;
      case Json::value_t::binary: {
        // Not a JSON type; written as the list of its byte values.
        Json bytes = Json::array();
        for (auto byte : value.get_binary()) bytes.push_back(static_cast<unsigned>(byte));
        write(bytes, depth);
        return;
      }
      case Json::value_t::array:
        write_array(value, depth);
        return;
      case Json::value_t::object:
        write_object(value, depth);
        return;
    }
  }

 // One item of a list, or one member of an object, at `depth` (the container's depth + 1),
  // with what separates it from the one before.
  void item(const Json& value, bool first, int depth) {
    separator(first, depth);
    write(value, depth);
  }
  void member(const std::string& key, const Json& value, bool first, int depth) {
    separator(first, depth);
    append_string(out_, key);
    out_ += ": ";
    write(value, depth);
  }

  // What ends a non-empty container at `depth`.
  void close(char bracket, int depth) {
    if (indented_) line_break(depth);
    out_.push_back(bracket);
  }

 private:
  void separator(bool first, int depth) {
    if (!first) out_ += indented_ ? "," : ", ";
    if (indented_) line_break(depth);
  }

  void line_break(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void write_array(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      item(element, first, depth + 1);
      first = false;
      hand_over();
    }
    close(']', depth);
  }

  void write_object(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      member(it.key(), it.value(), first, depth + 1);
      first = false;
      hand_over();
    }
    close('}', depth);
  }

  void hand_over() {
    if (sink_ == nullptr || out_.size() < bound_) return;
    (*sink_)(out_);
    out_.clear();
  }

  std::string& out_;
  bool indented_;
  const TextSink* sink_ = nullptr;
  std::size_t bound_ = 0;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

void append_json_float_list(std::string& out, std::span<const double> values) {
  // Formatted straight into the string: one resize per list, not one append per number.
  constexpr std::size_t LONGEST_ITEM = 26;  // ", " and "-1.2345678901234567e-308"
  std::size_t used = out.size();
  out.resize(used + values.size() * LONGEST_ITEM + FLOAT_ROOM);
  char* const base = out.data();
  bool first = true;
  for (double value : values) {
    if (!first) {
      base[used] = ',';
      base[used + 1] = ' ';
      used += 2;
    }
    first = false;
    used += format_json_float(value, base + used);
  }
  out.resize(used);
}

namespace {

// The items of a non-empty list, the members of a non-empty object, are formatted one piece
// each (on several threads when there are many, a store file's records): `pieces` gets them;
// any other value is short and goes to `whole` as one text.
template <typename Pieces, typename Whole>
auto json_text(const Json& value, JsonStyle style, Pieces pieces, Whole whole) {
  const std::string closing = style == JsonStyle::Indented ? "\n" : "";
  if (value.is_array() && !value.empty()) {
    const auto& items = value.get_ref<const Json::array_t&>();
    const auto item_text = [&](std::string& out, std::size_t index) {
      Writer(out, style).item(items[index], index == 0, 1);
    };
    return pieces(items.size(), item_text, "[", closing + "]");
  }
  if (value.is_object() && !value.empty()) {
    const auto& members = value.get_ref<const Json::object_t&>();
    const auto member_text = [&](std::string& out, std::size_t index) {
      const auto& [key, member_value] = *(members.begin() + static_cast<std::ptrdiff_t>(index));
      Writer(out, style).member(key, member_value, index == 0, 1);
    };
    return pieces(members.size(), member_text, "{", closing + "}");
  }
  std::string out;
  Writer(out, style).write(value, 0);
  return whole(std::move(out));
}

}  // namespace

std::string dump_json(const Json& value, JsonStyle style) {
  return json_text(
      value, style,
      [](std::size_t count, const PieceWriter& piece, std::string_view open,
         const std::string& close) { return join_pieces(count, piece, open, close); },
      [](std::string text) { return text; });
}

void write_json(const Json& value, JsonStyle style, const TextSink& sink) {
  json_text(
      value, style,
      [&](std::size_t count, const PieceWriter& piece, std::string_view open,
          const std::string& close) { stream_pieces(count, piece, sink, open, close); },
      [&](const std::string& text) { sink(text); });
}

void append_json_member(std::string& out, const std::string& key, const Json& value, bool first,
                        JsonStyle style) {
  Writer(out, style).member(key, value, first, 1);
}

std::string json_read_back_text(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string written;
  append_json_string(written, text);
  return parse_json(written).get<std::string>();
}

void append_json_element(std::string& out, const Json& value, bool first, JsonStyle style) {
  Writer(out, style).item(value, first, 1);
}

void stream_json_element(std::string& out, const Json& value, bool first, JsonStyle style,
                         const TextSink& sink, std::size_t bound) {
  Writer(out, style, sink, bound).item(value, first, 1);
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Deeper nesting is refused rather than risking the stack (Python stops near the same depth).
constexpr int MAX_DEPTH = static_cast<int>(MAX_JSON_DEPTH);

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Json parse_document() {
    skip_whitespace();
    Json value = parse_value(0);
    skip_whitespace();
    if (pos_ != text_.size()) fail("Extra data", pos_);
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what, std::size_t at) const {
    // Line and column as Python reports them: 1-based, columns counted in characters.
    std::size_t line = 1;
    std::size_t chars = 0;
    std::size_t column_chars = 0;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text_[i]);
      if ((byte & 0xC0) == 0x80) continue;
      ++chars;
      ++column_chars;
      if (byte == '\n') {
        ++line;
        column_chars = 0;
      }
    }
    throw JsonSyntaxError(what + ": line " + std::to_string(line) + " column " +
                          std::to_string(column_chars + 1) + " (char " + std::to_string(chars) + ")");
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool consume_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Json parse_value(int depth) {
    if (at_end()) fail("Expecting value", pos_);
    switch (peek()) {
      case '{': return parse_object(depth + 1);
      case '[': return parse_array(depth + 1);
      case '"': return Json(parse_string());
      case 't':
        if (consume_word("true")) return Json(true);
        break;
      case 'f':
        if (consume_word("false")) return Json(false);
        break;
      case 'n':
        if (consume_word("null")) return Json(nullptr);
        break;
      case 'N':
        if (consume_word("NaN")) return Json(std::nan(""));
        break;
      case 'I':
        if (consume_word("Infinity")) return Json(HUGE_VAL);
        break;
      case '-':
        if (consume_word("-Infinity")) return Json(-HUGE_VAL);
        return parse_number();
      default:
        if (peek() >= '0' && peek() <= '9') return parse_number();
        break;
    }
    fail("Expecting value", pos_);
  }

  void check_depth(int depth, std::size_t at) const {
    if (depth > MAX_DEPTH) fail("Nesting too deep", at);
  }

  Json parse_array(int depth) {
    check_depth(depth, pos_);
    ++pos_;  // [
    Json result = Json::array();
    auto& items = result.get_ref<Json::array_t&>();
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return result;
    }
    while (true) {
      skip_whitespace();
      items.push_back(parse_value(depth));
      skip_whitespace();
      if (!at_end() && peek() == ',') {
        ++pos_;
        continue;
      }
      if (!at_end() && peek() == ']') {
        ++pos_;
        return result;
      }
      fail("Expecting ',' delimiter", pos_);
    }
  }

  Json parse_object(int depth) {
    check_depth(depth, pos_);
    ++pos_;  // {
    std::vector<std::pair<std::string, Json>> members;
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return Json::object();
    }
    while (true) {
      skip_whitespace();
      if (at_end() || peek() != '"') fail("Expecting property name enclosed in double quotes", pos_);
      std::string key = parse_string();
      skip_whitespace();
      if (at_end() || peek() != ':') fail("Expecting ':' delimiter", pos_);
      ++pos_;
      skip_whitespace();
      Json value = parse_value(depth);
      members.emplace_back(std::move(key), std::move(value));
      skip_whitespace();
      if (!at_end() && peek() == ',') {
        ++pos_;
        continue;
      }
      if (!at_end() && peek() == '}') {
        ++pos_;
        return build_object(std::move(members));
      }
      fail("Expecting ',' delimiter", pos_);
    }
  }

  // A repeated key keeps its first position and takes its last value, like a Python dict.
  // Built through a hash map: ordered_json's own insertion searches linearly.
  static Json build_object(std::vector<std::pair<std::string, Json>>&& members) {
    Json result = Json::object();
    auto& object = result.get_ref<Json::object_t&>();
    auto& slots = static_cast<Json::object_t::Container&>(object);
    slots.reserve(members.size());
    std::unordered_map<std::string_view, std::size_t> slot_of_key;
    slot_of_key.reserve(members.size());
    for (auto& [key, value] : members) {
      if (auto it = slot_of_key.find(key); it != slot_of_key.end()) {
        slots[it->second].second = std::move(value);
        continue;
      }
      slots.emplace_back(std::move(key), std::move(value));
      // Reserved above, so the stored key never moves and the view stays valid.
      slot_of_key.emplace(slots.back().first, slots.size() - 1);
    }
    return result;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u" at pos_ (pos_ at the backslash).
  bool read_u_escape(std::size_t at, unsigned& unit) const {
    if (at + 6 > text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return false;
    unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
      const int h = hex_value(text_[at + k]);
      if (h < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(h);
    }
    return true;
  }

  std::string parse_string() {
    const std::size_t start = pos_;
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      const std::size_t run_start = pos_;
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      out.append(text_.substr(run_start, pos_ - run_start));
      if (at_end()) fail("Unterminated string starting at", start);
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') fail("Invalid control character at", pos_);
      if (pos_ + 1 >= text_.size()) fail("Unterminated string starting at", start);
      const char kind = text_[pos_ + 1];
      switch (kind) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned unit = 0;
          if (!read_u_escape(pos_, unit)) fail("Invalid \\uXXXX escape", pos_ + 1);
          pos_ += 6;
          char32_t cp = unit;
          unsigned low = 0;
          if (unit >= 0xD800 && unit <= 0xDBFF && read_u_escape(pos_, low) && low >= 0xDC00 &&
              low <= 0xDFFF) {
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            pos_ += 6;
          } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
          }
          append_utf8(out, cp);
          continue;
        }
        default:
          fail("Invalid \\escape", pos_);
      }
      pos_ += 2;
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Python's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
  Json parse_number() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (at_end() || !is_digit(peek())) fail("Expecting value", start);
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    bool is_float = false;
    if (pos_ + 1 < text_.size() && peek() == '.' && is_digit(text_[pos_ + 1])) {
      is_float = true;
      pos_ += 1;
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
      if (p < text_.size() && is_digit(text_[p])) {
        is_float = true;
        pos_ = p;
        while (!at_end() && is_digit(peek())) ++pos_;
      }
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    const char* first = number.data();
    const char* last = number.data() + number.size();

    if (!is_float) {
      if (number.front() == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return Json(v);
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return Json(v);
      }
      // Too large for 64 bits: a float, as the stored format has no bigger integers.
    }
    double v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) v = out_of_range_value(number);
    return Json(v);
  }

  // from_chars leaves the value unset outside the double range; Python gives +-inf or +-0.
  static double out_of_range_value(std::string_view number) {
    const bool negative = number.front() == '-';
    if (negative) number.remove_prefix(1);
    const std::size_t e_pos = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, e_pos);
    long long exponent = 0;
    if (e_pos != std::string_view::npos) {
      std::string_view exp_text = number.substr(e_pos + 1);
      bool exp_negative = false;
      if (exp_text.front() == '+' || exp_text.front() == '-') {
        exp_negative = exp_text.front() == '-';
        exp_text.remove_prefix(1);
      }
      for (char c : exp_text) {
        if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (c - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    // Decimal position of the first significant digit decides overflow against underflow.
    const std::size_t dot = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, dot);
    long long magnitude = 0;
    const std::size_t int_start = int_part.find_first_not_of('0');
    if (int_start != std::string_view::npos) {
      magnitude = static_cast<long long>(int_part.size() - int_start);
    } else if (dot != std::string_view::npos) {
      const std::string_view frac = mantissa.substr(dot + 1);
      const std::size_t nz = frac.find_first_not_of('0');
      magnitude = -static_cast<long long>(nz == std::string_view::npos ? frac.size() : nz);
    }
    const double result = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
    return negative ? -result : result;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool json_text_holds_data(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1) != "null";
}

bool json_deeper_than(const Json& value, std::size_t limit) {
  // Each entry: a container and the depth it sits at.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [current, above] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    const std::size_t depth = above + 1;
    if (depth > limit) return true;
    for (const Json& item : *current) pending.emplace_back(&item, depth);
  }
  return false;
}

Json object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

Json with_room_for(Json&& object, std::size_t extra) {
  auto& members = object.get_ref<Json::object_t&>();
  if (members.capacity() >= members.size() + extra) return std::move(object);
  Json roomy = object_with_room(members.size() + extra);
  auto& slots = static_cast<Json::object_t::Container&>(roomy.get_ref<Json::object_t&>());
  for (auto& [key, value] : members) slots.emplace_back(key, std::move(value));
  return roomy;
}

std::size_t json_text_size(const Json& value) {
  constexpr std::size_t NUMBER = 24;
  std::size_t size = 0;
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* current = pending.back();
    pending.pop_back();
    switch (current->type()) {
      case Json::value_t::string:
        size += current->get_ref<const std::string&>().size() + 2;
        break;
      case Json::value_t::object:
        size += 2;
        for (const auto& [key, member] : current->items()) {
          size += key.size() + 4 + 2;  // quotes, ": " and ", "
          pending.push_back(&member);
        }
        break;
      case Json::value_t::array:
        size += 2;
        for (const Json& item : *current) {
          size += 2;  // ", "
          pending.push_back(&item);
        }
        break;
      case Json::value_t::boolean:
      case Json::value_t::null:
        size += 5;
        break;
      default:
        size += NUMBER;
        break;
    }
  }
  return size;
}

Json parse_json(std::string_view text) {
  if (!is_valid_utf8(text)) throw NotUtf8Error("JSON text is not valid UTF-8");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw JsonSyntaxError(
        "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  }
  return Parser(text).parse_document();
}

Json read_json_file(const std::filesystem::path& path) {
  const std::string bytes = read_file_bytes(path);
  try {
    return parse_json(bytes);
  } catch (const NotUtf8Error& e) {
    throw NotUtf8Error(path.string() + ": " + e.what());
  } catch (const JsonSyntaxError& e) {
    throw JsonSyntaxError(path.string() + ": " + e.what());
  }
}

void write_json_file(const std::filesystem::path& path, const Json& value, JsonStyle style) {
  write_file_atomic(path, dump_json(value, style));
}

}  // namespace nurvex::common
