/*
 * Defines the phrase tables declared in the header and holds_any, the substring test they all
 * share. auto_remember walks FACT_RULES, should_remember walks RECOMMENDATION_GROUPS and
 * pre_response_check walks REMINDER_GROUPS. Each tests one entry's phrases against the lower-cased
 * message with holds_any.
 */
#include "conversation/context/phrase_rules.hpp"

namespace nurvex::conversation::context {

// "i'm " and "i am " end in a blank so that a message ending in "i am" states no name.
const std::vector<FactRule> FACT_RULES = {
    {{"my name is", "i'm ", "i am "}, "personal", {"name", "identity"}, "semantic"},
    {{"i prefer", "i like", "i love", "i hate", "i don't like"},
     "preferences",
     {"preference", "like", "preference"},
     "semantic"},
    {{"working on", "my project", "building", "developing"},
     "work",
     {"project", "work", "development"},
     "semantic"},
    {{"birthday", "deadline", "meeting", "appointment"},
     "dates",
     {"date", "event", "schedule"},
     "episodic"},
};

// Its empty phrase list never fires through holds_any, so auto_remember applies this rule directly
// when no other rule fired.
const FactRule CONVERSATION_FACT_RULE = {{}, "conversation", {}, "episodic"};

// Broader than FACT_RULES: "i am" has no trailing blank here, and "like" also fires inside
// "likely".
const std::vector<RecommendationGroup> RECOMMENDATION_GROUPS = {
    {{"my name", "i am", "i'm"}, "personal_info", "Contains identity information"},
    {{"prefer", "like", "love", "hate", "favorite"}, "preference", "Contains preference information"},
    {{"remember", "don't forget", "important"},
     "explicit_memory",
     "User explicitly asked to remember"},
    {{"work", "project", "building", "developing"},
     "work_context",
     "Contains work/project information"},
};

// "no," needs its comma, so "know" does not fire it, though "piano," does.
const std::vector<ReminderGroup> REMINDER_GROUPS = {
    {{"what", "do you know", "remember", "tell me"},
     "Check memory before answering - user might be asking about stored info"},
    {{"actually", "no,", "wrong", "correct"},
     "User might be correcting previous information - update memory if needed"},
};

// Returns at the first phrase found. An empty phrase list gives false.
bool holds_any(std::string_view lowered, const std::vector<std::string_view>& phrases) {
  for (const std::string_view phrase : phrases) {
    if (lowered.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace nurvex::conversation::context
