// Reading a memory query: keywords, persons, time window, complexity and search depth.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/regex.hpp"
#include "common/saturating.hpp"
#include "common/stop_words.hpp"
#include "common/text.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"

namespace nurvex::conversation::retrieval {

namespace {

using common::Json;

// Each word is looked for as a substring anywhere in the lowered query, so "show" counts through
// "how" and "somewhat" through "what".
constexpr std::array<std::string_view, 7> QUESTION_WORDS = {"what", "when", "where", "why",
                                                            "how",  "who",  "which"};

// One recognised time phrase: a case-insensitive pattern, the type name written into the time
// filter, and how many days before now the window starts.
struct TimePhrase {
  common::Regex pattern;
  const char* type;
  std::chrono::days span;
};

// Built on the first call and shared afterwards. Order matters because _extract_time_filter takes
// the first pattern that matches, so "today or last week" yields "today".
const std::vector<TimePhrase>& time_phrases() {
  using std::chrono::days;
  constexpr unsigned FLAGS = common::Regex::IgnoreCase;
  static const std::vector<TimePhrase> phrases = [] {
    std::vector<TimePhrase> list;
    list.push_back({common::Regex(R"(\btoday\b)", FLAGS), "today", days(0)});
    list.push_back({common::Regex(R"(\byesterday\b)", FLAGS), "yesterday", days(1)});
    list.push_back({common::Regex(R"(\blast\s+week\b)", FLAGS), "last_week", days(7)});
    list.push_back({common::Regex(R"(\blast\s+month\b)", FLAGS), "last_month", days(30)});
    list.push_back({common::Regex(R"(\bthis\s+week\b)", FLAGS), "this_week", days(7)});
    list.push_back({common::Regex(R"(\bthis\s+month\b)", FLAGS), "this_month", days(30)});
    list.push_back({common::Regex(R"(\brecent(ly)?\b)", FLAGS), "recent", days(7)});
    return list;
  }();
  return phrases;
}

bool starts_with_upper(const std::string& word) {
  // A code point takes at most four bytes; a sequence cut after the first does not matter.
  const std::u32string points = common::to_u32(std::string_view(word).substr(0, 4));
  return !points.empty() && common::is_py_upper(points.front());
}

// Keeps lowered words that are not stop words and have more than two code points, in query order
// with repeats. For example, "ab" is dropped for its length whatever the stop list holds.
std::vector<std::string> keywords_of(const std::vector<std::string>& lower_words) {
  std::vector<std::string> keywords;
  for (const std::string& word : lower_words) {
    if (!common::is_stop_word(word) && common::cp_length(word) > 2) keywords.push_back(word);
  }
  return keywords;
}

// Works on the original-case query, so capitals survive. Punctuation stays attached to a word, so
// "Alice?" is kept as "Alice?". A capitalised sentence opener is kept unless its lowered form is a
// stop word.
std::vector<std::string> persons_of(std::string_view query) {
  std::vector<std::string> persons;
  for (std::string& word : common::split_whitespace(query)) {
    if (starts_with_upper(word) && common::cp_length(word) > 1 &&
        !common::is_stop_word(common::to_lower(word))) {
      persons.push_back(std::move(word));
    }
  }
  return persons;
}

}  // namespace

// Builds a fresh set from common::STOP_WORDS on every call.
std::unordered_set<std::string> HybridRetriever::_get_stopwords() {
  std::unordered_set<std::string> words;
  for (const std::string_view word : common::STOP_WORDS) words.emplace(word);
  return words;
}

// Persons come from the original text, while the time filter and keywords come from the lowered
// text. Complexity needs all three, so it is computed last. "entities" is always an empty array.
Json HybridRetriever::_analyze_query(std::string_view query) const {
  const std::string query_lower = common::to_lower(query);
  std::vector<std::string> persons = persons_of(query);
  Json time_filter = _extract_time_filter(query_lower);
  std::vector<std::string> keywords = keywords_of(common::split_whitespace(query_lower));
  const double complexity = _estimate_complexity(query, keywords, persons, time_filter);
  return {{"keywords", std::move(keywords)},
          {"persons", std::move(persons)},
          {"time_filter", std::move(time_filter)},
          {"entities", Json::array()},
          {"complexity", complexity},
          {"original_query", query}};
}

// The clock is read only when a phrase matches. "today" has a zero span, so start equals end. Null
// comes back when nothing matches; it is falsy, so _estimate_complexity gives no time bonus.
Json HybridRetriever::_extract_time_filter(std::string_view query) const {
  for (const TimePhrase& phrase : time_phrases()) {
    if (!phrase.pattern.contains_match(query)) continue;
    const common::WallTime now = clock_();
    return {{"type", phrase.type},
            {"start", common::format_wall_iso(now - phrase.span)},
            {"end", common::format_wall_iso(now)}};
  }
  return nullptr;
}

double HybridRetriever::_estimate_complexity(std::string_view query,
                                             const std::vector<std::string>& keywords,
                                             const std::vector<std::string>& persons,
                                             const Json& time_filter) {
  const std::string query_lower = common::to_lower(query);
  double score = 0.0;
  // Words are counted in the original query; six or more words reach the 0.3 cap (6/20 = 0.3).
  score += std::min(static_cast<double>(common::split_whitespace(query).size()) / 20, 0.3);
  score += std::min(static_cast<double>(keywords.size()) / 10, 0.2);
  if (!persons.empty()) score += std::min(static_cast<double>(persons.size()) / 5, 0.2);
  if (common::truthy(time_filter)) score += 0.1;
  if (std::any_of(QUESTION_WORDS.begin(), QUESTION_WORDS.end(), [&](std::string_view word) {
        return query_lower.find(word) != std::string::npos;
      })) {
    score += 0.1;
  }
  // " and " needs a space on both sides, so a leading or trailing "and" does not count.
  if (query_lower.find(" and ") != std::string::npos || query.find(',') != std::string_view::npos) {
    score += 0.1;
  }
  return std::min(score, 1.0);
}

// A missing complexity means 0.5, and a boolean means 1 or 0. With base_k 10 and complexity 0.65,
// raw is 16.5, truncated to 16, then clamped into [10, 30]. Complexity from _analyze_query never
// exceeds 1.0, so that path gives at most 2 × base_k. A negative complexity falls back to base_k.
long long HybridRetriever::_compute_dynamic_k(const Json& query_analysis, long long base_k) {
  double complexity = 0.5;
  if (const Json* value = common::find_key(query_analysis, "complexity")) {
    if (!value->is_number() && !value->is_boolean()) {
      throw InvalidInputError("Query analysis: \"complexity\" is not a number");
    }
    complexity = value->is_boolean() ? (value->get<bool>() ? 1.0 : 0.0) : value->get<double>();
  }
  const double raw = (1.0 * complexity + 1) * static_cast<double>(base_k);
  // NaN, infinities and magnitudes near the long long limit are rejected before the cast, which
  // would otherwise be undefined.
  if (!std::isfinite(raw) || std::fabs(raw) >= 9.0e18) {
    throw InvalidInputError("Query analysis: \"complexity\" gives no usable search depth");
  }
  const long long k_dyn = static_cast<long long>(raw);  // truncates toward zero
  // saturating_mul keeps 3 × base_k from overflowing for a huge base_k.
  return std::max(base_k, std::min(k_dyn, common::saturating_mul(3LL, base_k)));
}

}  // namespace nurvex::conversation::retrieval
