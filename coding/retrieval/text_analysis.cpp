// The retriever's pure text functions: identifier parts, named line numbers, concept
// expansion, question intent and a chunk's token bag.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "coding/store/ascii_punctuation.hpp"
#include "coding/store/ascii_words.hpp"
#include "coding/store/chunk_terms.hpp"
#include "common/python.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

namespace nurvex::coding::retrieval {

using store::for_each_ascii_word;
using store::trim_ascii_punctuation;

namespace {

// Beyond this no file can have that many lines (nor can a double hold every line number).
constexpr std::int64_t LARGEST_LINE_NUMBER = std::int64_t{1} << 53;

// The value of a run of decimal digits (any script), or nullopt when it exceeds `limit`.
std::optional<std::int64_t> digits_value(std::string_view digits, std::int64_t limit) {
  // Builds the value one code point at a time; any code point that is not a decimal digit gives
  // nullopt, and an empty run gives 0.
  std::int64_t value = 0;
  for (const char32_t cp : common::to_u32(digits)) {
    const int digit = common::decimal_value(cp);
    if (digit < 0) return std::nullopt;
    // The check comes before the multiply, so value * 10 + digit never passes limit or overflows.
    // With limit 100, value 10 and digit 5, (100 - 5) / 10 is 9, and 10 > 9 refuses 105.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

WordSet CodingHybridRetriever::_decompose_compound(std::string_view token) {
  return store::decompose_compound(token);
}

std::vector<std::int64_t> CodingHybridRetriever::_extract_line_numbers(std::string_view query) {
  // There are two passes. The first takes numbers after "line", "lines" or "line:" in any letter
  // case, bounded only by LARGEST_LINE_NUMBER. The second takes any bare number of three or more
  // digits below 50000.
  static const common::Regex after_word("\\blines?\\s*:?\\s*(\\d+)", common::Regex::IgnoreCase);
  static const common::Regex long_number("\\b(\\d{3,})\\b");
  std::vector<std::int64_t> line_nums;
  for (const std::string& digits : after_word.find_all(query)) {
    if (const auto value = digits_value(digits, LARGEST_LINE_NUMBER)) line_nums.push_back(*value);
  }
  for (const std::string& digits : long_number.find_all(query)) {
    const auto value = digits_value(digits, LARGEST_LINE_NUMBER);
    if (value && *value < 50000) line_nums.push_back(*value);
  }
  return line_nums;
}

// Only the given keywords are looked up, not the words they add, so expansion goes one level deep.
// "memoize" adds "cache" and "memoization", but their own CONCEPT_MAP entries are not added.
WordSet CodingHybridRetriever::_expand_concepts(const WordSet& keywords) const {
  WordSet expanded = keywords;
  for (const std::string& kw : keywords) {
    if (const auto it = CONCEPT_MAP.find(kw); it != CONCEPT_MAP.end()) {
      expanded.insert(it->second.begin(), it->second.end());
    }
    if (const auto it = SYNONYM_MAP.find(kw); it != SYNONYM_MAP.end()) {
      expanded.insert(it->second.begin(), it->second.end());
    }
  }
  return expanded;
}

std::string CodingHybridRetriever::_detect_query_intent(std::string_view query) {
  static const common::Regex line("\\bline\\s*\\d+");
  static const common::Regex broad("\\b(all|every|list|show me|overview)\\b");
  static const common::Regex usage("\\b(how is|where is|which.*use|interact|call)\\b");
  const std::string q = common::to_lower(query);
  if (line.contains_match(q)) return "line";
  if (broad.contains_match(q)) return "broad";
  if (usage.contains_match(q)) return "usage";
  // Otherwise counts the whitespace-separated words not in STOP_WORDS, with punctuation left
  // attached, so "is?" counts. "parse config file" gives three words and so "concept"; "parse
  // config" gives "symbol".
  std::size_t content_words = 0;
  for (const std::string& word : common::split_whitespace(q)) {
    if (!STOP_WORDS.count(word)) ++content_words;
  }
  return content_words > 2 ? "concept" : "symbol";
}

WordSet CodingHybridRetriever::_get_chunk_text_bag(const common::Json& chunk) {
  // Everything is lower-cased before it goes in. Non-string entries of "keywords" are skipped, and
  // the name goes in both whole and split into its compound parts.
  WordSet bag;
  for (const common::Json& keyword : common::get_array(chunk, "keywords")) {
    if (keyword.is_string()) bag.insert(common::to_lower(keyword.get_ref<const std::string&>()));
  }
  for_each_ascii_word(common::to_lower(common::get_string(chunk, "summary")),
                      [&](std::string_view word) { bag.emplace(word); });
  for_each_ascii_word(common::to_lower(common::get_string(chunk, "content")),
                      [&](std::string_view word) { bag.emplace(word); });
  const std::string name = common::to_lower(common::get_string(chunk, "name"));
  if (!name.empty()) {
    bag.insert(name);
    bag.merge(_decompose_compound(name));
  }
  return bag;
}

}  // namespace nurvex::coding::retrieval
