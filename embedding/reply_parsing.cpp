/*
 * Finds the list of numbers in a parsed reply from the embedding service, and reads the common
 * flat-list reply straight from its text. read_number_list_reply walks the body with read_number
 * and gives up with nullopt on anything unusual, so the caller falls back to the JSON tree.
 * parse_gradio_result looks through event data and never throws. parse_response picks the list out
 * of a REST reply and throws InvalidInputError for shapes it does not know. Every returned pointer
 * or reference points into the value passed in.
 */
#include "embedding/reply_parsing.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "common/errors.hpp"

namespace nurvex::embedding {

namespace {

// Tried in this order before the other members of the first element, which are then tried in
// member order.
constexpr std::array<std::string_view, 5> GRADIO_KEYS = {"dense_embedding", "embedding", "vector",
                                                         "embeddings", "data"};

// The member's value when the object holds the key, null values included.
const common::Json* member(const common::Json& object, std::string_view key) {
  // Null only when the key is absent: a member holding JSON null gives a pointer to that null,
  // which require_array then refuses.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const common::Json& require_array(const common::Json& value) {
  if (!value.is_array()) {
    throw InvalidInputError("embedding is not a list but " + json_kind_text(value));
  }
  return value;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one number of the strict JSON form at pos: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
// converted as the JSON parser converts it (an integer through 64 bits). false when the text
// there is no such number or the conversion would need the parser's rarer cases.
bool read_number(std::string_view text, std::size_t& pos, double& value) {
  const std::size_t start = pos;
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (pos == text.size() || !is_digit(text[pos])) return false;
  // A leading zero ends the integer part: for "012" only "0" is read, and the caller then refuses
  // the reply because '1' is neither ',' nor ']'.
  if (text[pos] == '0') {
    ++pos;
  } else {
    while (pos < text.size() && is_digit(text[pos])) ++pos;
  }
  bool is_float = false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (pos == text.size() || !is_digit(text[pos])) return false;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    is_float = true;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (pos == text.size() || !is_digit(text[pos])) return false;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    is_float = true;
  }
  const char* first = text.data() + start;
  const char* last = text.data() + pos;
  // from_chars reports result_out_of_range for a value such as 1e400, so the reply takes the
  // general road.
  if (is_float) {
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last;
  }
  // Negative integers must fit int64 and others uint64; a longer digit run fails the conversion
  // instead of being rounded.
  if (*first == '-') {
    std::int64_t integer = 0;
    const auto result = std::from_chars(first, last, integer);
    value = static_cast<double>(integer);
    return result.ec == std::errc() && result.ptr == last;
  }
  std::uint64_t integer = 0;
  const auto result = std::from_chars(first, last, integer);
  value = static_cast<double>(integer);
  return result.ec == std::errc() && result.ptr == last;
}

}  // namespace

// "[]" and "[1,]" give nullopt, because read_number refuses ']' where a number must stand.
std::optional<std::vector<double>> read_number_list_reply(std::string_view body) {
  std::size_t pos = 0;
  const auto skip_space = [&] {
    while (pos < body.size() && is_json_space(body[pos])) ++pos;
  };
  skip_space();
  if (pos == body.size() || body[pos] != '[') return std::nullopt;
  ++pos;
  std::vector<double> numbers;
  for (;;) {
    skip_space();
    double value = 0;
    if (!read_number(body, pos, value)) return std::nullopt;
    numbers.push_back(value);
    skip_space();
    // The body ended before the closing bracket.
    if (pos == body.size()) return std::nullopt;
    if (body[pos] == ']') break;
    if (body[pos] != ',') return std::nullopt;
    ++pos;
  }
  // Steps past the ']'; only whitespace may follow it.
  ++pos;
  skip_space();
  if (pos != body.size()) return std::nullopt;
  return numbers;
}

bool is_json_number(const common::Json& value) { return value.is_number() || value.is_boolean(); }

bool is_number_list(const common::Json& value) {
  // Only the first element is checked, so [1, "a"] still counts as a number list.
  return value.is_array() && !value.empty() && is_json_number(value.front());
}

std::string json_kind_text(const common::Json& value) {
  switch (value.type()) {
    case common::Json::value_t::object: return "object";
    case common::Json::value_t::array: return "array";
    case common::Json::value_t::string: return "string";
    case common::Json::value_t::number_integer:
    case common::Json::value_t::number_unsigned: return "integer";
    case common::Json::value_t::number_float: return "float";
    case common::Json::value_t::boolean: return "boolean";
    case common::Json::value_t::null: return "null";
    default: return "binary";
  }
}

const common::Json* parse_gradio_result(const common::Json& data) {
  if (!data.is_array() || data.empty()) return nullptr;
  const common::Json& first = data.front();
  // A first element that is a number makes the whole data the list.
  if (is_json_number(first)) return &data;
  if (first.is_object()) {
    for (const auto key : GRADIO_KEYS) {
      const common::Json* value = member(first, key);
      if (value != nullptr && is_number_list(*value)) return value;
    }
    // This pass may revisit the known keys; they fail again, so the first number list in member
    // order wins.
    for (const auto& item : first.items()) {
      if (is_number_list(item.value())) return &item.value();
    }
    return nullptr;
  }
  if (is_number_list(first)) return &first;
  return nullptr;
}

const common::Json& parse_response(const common::Json& data) {
  if (data.is_array() && !data.empty()) {
    const common::Json& first = data.front();
    if (is_json_number(first)) return data;
    // The first inner list is returned as it is, without checking that it holds numbers.
    if (first.is_array()) return first;
  }
  // Example: for {"data":[{"index":0}],"embedding":[...]}, the entry has neither key, so the
  // top-level "embedding" is taken.
  if (data.is_object()) {
    if (const common::Json* list = member(data, "data");
        list != nullptr && list->is_array() && !list->empty() && list->front().is_object()) {
      const common::Json& entry = list->front();
      if (const common::Json* value = member(entry, "embedding")) return require_array(*value);
      if (const common::Json* value = member(entry, "dense_embedding")) {
        return require_array(*value);
      }
    }
    if (const common::Json* value = member(data, "embedding")) return require_array(*value);
    if (const common::Json* value = member(data, "dense_embedding")) return require_array(*value);
  }
  throw InvalidInputError("Unknown embedding response format: " + json_kind_text(data));
}

}  // namespace nurvex::embedding
