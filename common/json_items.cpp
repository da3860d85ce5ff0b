/*
 * Splits the text of one top-level JSON list or object into items by byte offsets without parsing
 * their values. Strings are skipped past escapes, containers by bracket depth and bare tokens up
 * to a delimiter, and object keys are decoded. Meanwhile it checks whether every gap, colon and
 * closing bracket matches what dump_json writes for the style. Broken structure gives nullopt.
 */
#include "common/json_items.hpp"

#include <algorithm>
#include <cstring>

#include "common/errors.hpp"

namespace nurvex::common {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// Just after the string that starts at `at` (its opening quote), or npos.
std::size_t skip_string(std::string_view text, std::size_t at) {
  ++at;
  while (true) {
    const std::size_t stop = text.find_first_of("\"\\", at);
    if (stop == std::string_view::npos) return stop;
    if (text[stop] == '"') return stop + 1;
    // Skipping two steps past a backslash keeps an escaped quote from ending the string; a
    // backslash as the last byte leaves at beyond the end, so npos.
    at = stop + 2;  // an escape and the character it escapes
    if (at > text.size()) return std::string_view::npos;
  }
}

// Just after the value that starts at `at`, or npos. Brackets are matched and strings skipped;
// what lies inside is left to the parser.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first == '[' || first == '{') {
    // Both bracket kinds share one counter: for [1,[2]] it goes 1, 2, 1, 0 and returns just after
    // the last bracket.
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = skip_string(text, at);
        if (at == std::string_view::npos) return at;
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return at + 1;
      }
      ++at;
    }
    return std::string_view::npos;
  }
  // A number or a bare token: up to the next delimiter.
  const std::size_t end = text.find_first_of(",]} \t\n\r", at);
  // A delimiter right at the start, such as a comma where a value belongs, is no value; with no
  // delimiter left the token runs to the end.
  return end == at ? std::string_view::npos : (end == std::string_view::npos ? text.size() : end);
}

std::optional<std::string> decode_key(std::string_view token) {
  const std::string_view inner = token.substr(1, token.size() - 2);
  // Escapes need decoding; a control character must be escaped, so the parser refuses it.
  const bool plain = std::none_of(inner.begin(), inner.end(), [](char c) {
    return c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  // Without escapes the bytes between the quotes are the key as they stand.
  if (plain) return std::string(inner);
  try {
    // Otherwise the quoted token is parsed as JSON to decode its escapes; a parse error makes the
    // whole split fail.
    return parse_json(token).get<std::string>();
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

ItemLayout item_layout(bool object, JsonStyle style) {
  if (style == JsonStyle::OneLine) {
    return object ? ItemLayout{"{", ", ", "}", "{}"} : ItemLayout{"[", ", ", "]", "[]"};
  }
  return object ? ItemLayout{"{\n  ", ",\n  ", "\n}", "{}"}
                : ItemLayout{"[\n  ", ",\n  ", "\n]", "[]"};
}

std::optional<JsonItems> split_json_items(std::string_view text, JsonStyle style) {
  JsonItems found;
  std::size_t at = skip_blanks(text, 0);
  if (at >= text.size() || (text[at] != '[' && text[at] != '{')) return std::nullopt;
  found.object = text[at] == '{';
  const char close = found.object ? '}' : ']';
  const ItemLayout layout = item_layout(found.object, style);
  bool canonical = at == 0;
  const std::size_t opened = at;
  at = skip_blanks(text, at + 1);
  if (at < text.size() && text[at] == close) {
    // An empty container is canonical only as {} or [] with nothing between.
    canonical = canonical && text.substr(opened, at + 1 - opened) == layout.empty;
    found.canonical = canonical && at + 1 == text.size();
    if (skip_blanks(text, at + 1) != text.size()) return std::nullopt;
    return found;
  }
  std::size_t gap_begin = opened;  // the text between the previous value and this item
  std::string_view expected = layout.open;
  while (true) {
    JsonItem item;
    item.begin = at;
    if (found.object) {
      if (at >= text.size() || text[at] != '"') return std::nullopt;
      const std::size_t key_end = skip_string(text, at);
      if (key_end == std::string_view::npos) return std::nullopt;
      std::optional<std::string> key = decode_key(text.substr(at, key_end - at));
      if (!key) return std::nullopt;
      item.key = std::move(*key);
      at = skip_blanks(text, key_end);
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      const std::size_t colon = at;
      at = skip_blanks(text, at + 1);
      // A canonical member has the colon right after the key and exactly one space after it.
      canonical = canonical && colon == key_end && at == colon + 2 && text[colon + 1] == ' ';
    }
    // The gap from the previous value (or the opening bracket) to this item, comma included, must
    // equal the layout exactly: in OneLine the second item must follow ", " and nothing else.
    canonical = canonical && text.substr(gap_begin, item.begin - gap_begin) == expected;
    item.value = at;
    item.end = skip_value(text, at);
    if (item.end == std::string_view::npos) return std::nullopt;
    at = skip_blanks(text, item.end);
    gap_begin = item.end;
    found.items.push_back(std::move(item));
    // Text ending after a value means the container is never closed.
    if (at >= text.size()) return std::nullopt;
    if (text[at] == ',') {
      at = skip_blanks(text, at + 1);
      expected = layout.separator;
      continue;
    }
    if (text[at] != close) return std::nullopt;
    canonical = canonical && text.substr(gap_begin, at + 1 - gap_begin) ==
                                 std::string(layout.close);
    // Trailing blanks are accepted, but the next line leaves such text non-canonical, so a
    // trailing line break does too.
    if (skip_blanks(text, at + 1) != text.size()) return std::nullopt;
    found.canonical = canonical && at + 1 == text.size();
    return found;
  }
}

}  // namespace nurvex::common
