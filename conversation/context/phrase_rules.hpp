#pragma once
// The phrase tables that turn a user's message into stored facts, recommendations and
// reminders. Every phrase is lower-case ASCII and matches as a plain substring of the
// lower-cased message, inside longer words too ("framework" holds "work").
#include <string_view>
#include <vector>

namespace nurvex::conversation::context {

// One fact rule of auto_remember: fires when the message holds any of the phrases.
struct FactRule {
  std::vector<std::string_view> phrases;
  std::string_view topic;
  std::vector<std::string_view> keywords;
  std::string_view memory_type;
};

// Tested in order; each rule that fires adds one fact.
extern const std::vector<FactRule> FACT_RULES;

// When no rule fired, a message longer than this many characters is kept as conversation.
inline constexpr std::size_t CONVERSATION_FACT_MIN_LENGTH = 50;
extern const FactRule CONVERSATION_FACT_RULE;  // its phrases are empty

// One recommendation group of should_remember.
struct RecommendationGroup {
  std::vector<std::string_view> phrases;
  std::string_view type;
  std::string_view reason;
};
extern const std::vector<RecommendationGroup> RECOMMENDATION_GROUPS;

// One reminder group of pre_response_check.
struct ReminderGroup {
  std::vector<std::string_view> phrases;
  std::string_view reminder;
};
extern const std::vector<ReminderGroup> REMINDER_GROUPS;

// The warnings of am_i_missing_something.
inline constexpr std::string_view QUESTION_WARNING =
    "You're about to ask a question - did you check memory first?";
inline constexpr int MISSING_SOMETHING_TOP_K = 3;

// Whether the lower-cased text holds any of the phrases.
bool holds_any(std::string_view lowered, const std::vector<std::string_view>& phrases);

}  // namespace nurvex::conversation::context
