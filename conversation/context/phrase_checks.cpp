// auto_remember, should_remember, pre_response_check and am_i_missing_something.
#include <algorithm>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "conversation/context/context_manager.hpp"
#include "conversation/context/phrase_rules.hpp"

namespace nurvex::conversation::context {

namespace {

// Builds a memory in the form add_memory accepts. The whole original message, not the matched
// phrase, is the restatement. Unset fields take add_memory's defaults, such as importance 0.5 and
// empty persons.
Json fact(std::string_view user_message, const FactRule& rule) {
  Json keywords = Json::array();
  // Keywords are copied as listed, duplicates included: the preferences rule gives "preference"
  // twice.
  for (const std::string_view keyword : rule.keywords) keywords.push_back(keyword);
  Json fact = Json::object();
  fact["lossless_restatement"] = user_message;
  fact["topic"] = rule.topic;
  fact["keywords"] = std::move(keywords);
  fact["memory_type"] = rule.memory_type;
  return fact;
}

}  // namespace

Json ContextManager::auto_remember(std::string_view agent_id, std::string_view user_message) {
  const std::string lowered = common::to_lower(user_message);
  Json facts = Json::array();
  // Matching uses the lower-cased message while the fact keeps the original casing. A message that
  // fires several rules gives one fact per rule, each repeating the whole message.
  for (const FactRule& rule : FACT_RULES) {
    if (holds_any(lowered, rule.phrases)) facts.push_back(fact(user_message, rule));
  }
  // Length counts code points, so at least 51 are needed. A message of 50 or fewer that fires no
  // rule stores nothing.
  if (facts.empty() && common::cp_length(user_message) > CONVERSATION_FACT_MIN_LENGTH) {
    facts.push_back(fact(user_message, CONVERSATION_FACT_RULE));
  }
  bool stored = false;
  if (!facts.empty()) {
    // add_memory checks every fact and stores them in one call; if it throws, the exception leaves
    // this method with no result. The entry ids it returns are not kept.
    add_memory(agent_id, facts);
    stored = true;
  }
  const std::size_t extracted = facts.size();
  Json result = Json::object();
  result["status"] = "OK";
  result["extracted_facts"] = extracted;
  result["facts"] = std::move(facts);
  result["stored"] = stored;
  return result;
}

Json ContextManager::should_remember(std::string_view message) {
  const std::string lowered = common::to_lower(message);
  Json recommendations = Json::array();
  for (const RecommendationGroup& group : RECOMMENDATION_GROUPS) {
    if (!holds_any(lowered, group.phrases)) continue;
    Json recommendation = Json::object();
    recommendation["type"] = group.type;
    recommendation["reason"] = group.reason;
    recommendations.push_back(std::move(recommendation));
  }
  // Confidence is 0.1 plus 0.3 per matching group: about 0.4 for one group and 0.7 for two. The
  // min caps four groups, 1.3, at 1.0. No match gives 0.1 with should_remember false.
  const double found = static_cast<double>(recommendations.size());
  const bool worth_it = !recommendations.empty();
  Json result = Json::object();
  result["should_remember"] = worth_it;
  result["recommendations"] = std::move(recommendations);
  // Three groups give 0.9999999999999999, the double sum just below 1.
  result["confidence"] = std::min(found * 0.3 + 0.1, 1.0);
  return result;
}

Json ContextManager::pre_response_check(std::string_view user_message,
                                        std::string_view /*intended_response_topic*/) {
  // The intended topic is not read. check_memory is always true, and user_message_length counts
  // the code points of the original message.
  const std::string lowered = common::to_lower(user_message);
  Json reminders = Json::array();
  for (const ReminderGroup& group : REMINDER_GROUPS) {
    if (holds_any(lowered, group.phrases)) reminders.push_back(group.reminder);
  }
  Json result = Json::object();
  result["status"] = "OK";
  result["reminders"] = std::move(reminders);
  result["check_memory"] = true;
  result["user_message_length"] = common::cp_length(user_message);
  return result;
}

Json ContextManager::am_i_missing_something(std::string_view about_to_say,
                                            std::string_view agent_id) {
  Json warnings = Json::array();
  // Any '?' anywhere in the text adds the question warning, whatever the store holds.
  if (about_to_say.find('?') != std::string_view::npos) warnings.push_back(QUESTION_WARNING);
  // An empty agent id skips the memory search, so only the question warning can appear.
  if (!agent_id.empty()) {
    const Json hits = store_->search_memory(agent_id, about_to_say, MISSING_SOMETHING_TOP_K);
    // The store is asked for MISSING_SOMETHING_TOP_K hits. The warning reports however many it
    // returned.
    if (!hits.is_array()) throw InvalidInputError("the memory store did not give a list of hits");
    if (!hits.empty()) {
      warnings.push_back("Found " + std::to_string(hits.size()) +
                         " potentially relevant memories - consider referencing them");
    }
  }
  const bool has_issues = !warnings.empty();
  Json result = Json::object();
  result["status"] = "OK";
  result["warnings"] = std::move(warnings);
  result["has_issues"] = has_issues;
  return result;
}

}  // namespace nurvex::conversation::context
