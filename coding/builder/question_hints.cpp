// Question hints: natural-language questions a developer might ask about a chunk, so that its
// embedding lies closer to such questions.
#include <string>
#include <unordered_set>
#include <vector>

#include "coding/builder/builder_patterns.hpp"
#include "coding/builder/chunk_fields.hpp"
#include "coding/builder/coding_memory_builder.hpp"
#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::builder {

namespace {

// The cap is applied after all hints are gathered in the order type, content, summary. Summary
// hints therefore survive only when fewer than five came before them.
constexpr std::size_t MAX_HINTS = 5;

// The name in a class hint: a text as it is, anything else in its text form, null as empty.
std::string class_name_text(const Json& chunk) { return detail::text_form_field(chunk, "name"); }

// The name of a function or method must be a text; null reads as empty.
std::string function_name_text(const Json& chunk) {
  // A missing name gives empty hints such as "What does  do?". A name of any other kind throws,
  // unlike the lenient class name.
  const Json* value = common::find_key(chunk, "name");
  if (value == nullptr) return "";
  if (!value->is_string()) throw InvalidInputError("chunk field \"name\" is not a text");
  return value->get<std::string>();
}

void add_type_hints(std::vector<std::string>& hints, const Json& chunk) {
  const Json* type_value = common::find_key(chunk, "type");
  // A missing or non-text type adds no type hints and raises no error.
  if (type_value == nullptr || !type_value->is_string()) return;
  const auto& type = type_value->get_ref<const std::string&>();
  if (type == "class") {
    const std::string name = class_name_text(chunk);
    hints.push_back("What does the " + name + " class do?");
    hints.push_back("How does " + name + " work?");
  } else if (type == "function" || type == "method") {
    const std::string name = function_name_text(chunk);
    // The owner is everything before the first dot, the short name everything after the last dot.
    // "Auth.Token.refresh" gives "What does refresh do?" and "How does Auth handle refresh?".
    const auto last_dot = name.rfind('.');
    const std::string short_name = last_dot == std::string::npos ? name : name.substr(last_dot + 1);
    hints.push_back("What does " + short_name + " do?");
    hints.push_back("How does " + short_name + " work?");
    if (last_dot != std::string::npos) {
      hints.push_back("How does " + name.substr(0, name.find('.')) + " handle " + short_name + "?");
    }
  }
}

void add_content_hints(std::vector<std::string>& hints, const std::string& content) {
  // Table hints are added only when the call pattern matches. Each distinct table adds two hints,
  // so a class chunk reaches the cap with its second table.
  if (patterns::hint_table_call().contains_match(content)) {
    std::unordered_set<std::string> seen;
    // Tables in order of first occurrence.
    for (const auto& table : patterns::hint_table_name().find_all(content)) {
      if (!seen.insert(table).second) continue;
      hints.push_back("Which functions interact with the " + table + " table?");
      hints.push_back("How is the " + table + " table used?");
    }
  }
  if (patterns::hint_security().contains_match(content)) {
    hints.push_back("How is security implemented?");
    hints.push_back("What security measures are in place?");
  }
  if (patterns::hint_caching().contains_match(content)) {
    hints.push_back("How is caching used?");
    hints.push_back("How to improve performance?");
  }
  if (patterns::hint_rate_limiting().contains_match(content)) {
    hints.push_back("How are API endpoints protected?");
    hints.push_back("What prevents too many requests?");
  }
  if (patterns::hint_email().contains_match(content)) hints.push_back("How are emails sent?");
}

void add_summary_hints(std::vector<std::string>& hints, const std::string& summary) {
  // Matching is by lower-cased substring, so "Resets the user's Password" gives the password hint.
  const std::string lowered = common::to_lower(summary);
  if (common::contains(lowered, "reset") && common::contains(lowered, "password")) {
    hints.push_back("What happens when a user forgets their password?");
  }
  if (common::contains(lowered, "migration")) {
    hints.push_back("How are database schema changes managed?");
  }
  if (common::contains(lowered, "refresh") && common::contains(lowered, "token")) {
    hints.push_back("What happens when a token expires?");
  }
}

}  // namespace

std::vector<std::string> CodingMemoryBuilder::_generate_qa_hints(const Json& chunk) {
  std::vector<std::string> hints;
  add_type_hints(hints, chunk);
  const std::string content = detail::text_field(chunk, "content");
  if (!content.empty()) add_content_hints(hints, content);
  const std::string summary = detail::text_field(chunk, "summary");
  if (!summary.empty()) add_summary_hints(hints, summary);
  // Truncation keeps the first five in insertion order.
  if (hints.size() > MAX_HINTS) hints.resize(MAX_HINTS);
  return hints;
}

}  // namespace nurvex::coding::builder
