// auto_remember, should_remember, pre_response_check and am_i_missing_something.
#include <string>

#include "common/errors.hpp"
#include "tests/conversation/context/context_fixture.hpp"

namespace nurvex::conversation::context::testing {
namespace {

Strings topics_of(const Json& facts) {
  Strings topics;
  for (const Json& fact : facts) topics.push_back(fact["topic"]);
  return topics;
}

TEST_F(ContextManagerTest, EachFactRuleWithAMatchAndANearMiss) {
  const struct {
    std::string message;
    Strings topics;
  } cases[] = {
      {"My name is Ann", {"personal"}},
      {"my nameis Ann", {}},
      {"I'm Ann", {"personal"}},
      {"Yes I'm", {}},  // no blank after "i'm"
      {"I am here", {"personal"}},
      {"Truly, yes, I am", {}},
      {"I prefer tea", {"preferences"}},
      {"I do prefer tea", {}},
      {"I don't like tea", {"preferences"}},
      {"We like tea", {}},
      {"I love it", {"preferences"}},
      {"I hate it", {"preferences"}},
      {"Working on a parser", {"work"}},
      {"I work on it", {}},
      {"About my project", {"work"}},
      {"The building is tall", {"work"}},
      {"Developing", {"work"}},
      {"Develop it", {}},
      {"Her birthday", {"dates"}},
      {"The deadline", {"dates"}},
      {"A meeting", {"dates"}},
      {"Meet me", {}},
      {"An appointment", {"dates"}},
      {"Meeting about my project deadline, a rather long message indeed", {"work", "dates"}},
      {std::string(50, 'x'), {}},
      {std::string(51, 'x'), {"conversation"}},
      {std::string(49, 'x') + "\u00e9\u00e9", {"conversation"}},  // characters, not bytes
  };
  for (const auto& c : cases) {
    const Json result = manager_->auto_remember("a", c.message);
    EXPECT_EQ(topics_of(result["facts"]), c.topics) << c.message;
    // extracted_facts counts the facts, and stored is true exactly when there is at least one.
    EXPECT_EQ(result["extracted_facts"], c.topics.size()) << c.message;
    EXPECT_EQ(result["stored"], !c.topics.empty()) << c.message;
  }
}

TEST_F(ContextManagerTest, AutoRememberStoresEveryFactOfTheMessage) {
  const std::string message = "Hi there, I am Ann; I like tea and I am building it.";
  const Json result = manager_->auto_remember("a", message);
  EXPECT_EQ(keys_of(result), (Strings{"status", "extracted_facts", "facts", "stored"}));
  EXPECT_EQ(result["facts"],
            (Json{{{"lossless_restatement", message}, {"topic", "personal"},
                   {"keywords", {"name", "identity"}}, {"memory_type", "semantic"}},
                  {{"lossless_restatement", message}, {"topic", "preferences"},
                   {"keywords", {"preference", "like", "preference"}}, {"memory_type", "semantic"}},
                  {{"lossless_restatement", message}, {"topic", "work"},
                   {"keywords", {"project", "work", "development"}}, {"memory_type", "semantic"}}}));
  EXPECT_EQ(result["extracted_facts"], 3);
  EXPECT_EQ(result["stored"], true);
  // All three facts reach the store in one add_memories call and get add_memory's defaults, such
  // as importance 0.5 and no persons.
  const auto calls = store_->calls_of("add_memories");
  ASSERT_EQ(calls.size(), 1u);
  const Json& added = calls[0][2];
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[1]["content"], message);
  EXPECT_EQ(added[1]["topic"], "preferences");
  EXPECT_EQ(added[1]["importance"], 0.5);
  EXPECT_EQ(added[1]["persons"], Json::array());

  const Json conversation = manager_->auto_remember("a", std::string(51, 'y'));
  // A long message with no other match is stored as an episodic conversation fact with no
  // keywords.
  EXPECT_EQ(conversation["facts"][0],
            (Json{{"lossless_restatement", std::string(51, 'y')}, {"topic", "conversation"},
                  {"keywords", Json::array()}, {"memory_type", "episodic"}}));
  EXPECT_EQ(store_->count_memories("a", "episodic"), 1);

  store_->calls.clear();
  const Json nothing = manager_->auto_remember("a", "Truly, yes, I am");
  EXPECT_EQ(nothing.dump(), R"({"status":"OK","extracted_facts":0,"facts":[],"stored":false})");
  EXPECT_TRUE(store_->calls.empty());
}

TEST(ShouldRememberTest, EachGroupAndTheConfidence) {
  const struct {
    const char* message;
    Strings types;
    const char* confidence;
  } cases[] = {
      {"", {}, "0.1"},
      {"My name", {"personal_info"}, "0.4"},
      {"My nam", {}, "0.1"},
      {"Truly, yes, I am", {"personal_info"}, "0.4"},
      {"The framework", {"work_context"}, "0.4"},
      {"You like it", {"preference"}, "0.4"},
      {"Don't forget", {"explicit_memory"}, "0.4"},
      {"IMPORTANT", {"explicit_memory"}, "0.4"},
      {"I'm hungry, I love soup", {"personal_info", "preference"}, "0.7"},
      {"Remember my favorite project", {"preference", "explicit_memory", "work_context"},
       "0.9999999999999999"},
      {"I'm building; remember I love it",
       {"personal_info", "preference", "explicit_memory", "work_context"}, "1.0"},
  };
  for (const auto& c : cases) {
    const Json result = ContextManager::should_remember(c.message);
    EXPECT_EQ(keys_of(result),
              (Strings{"should_remember", "recommendations", "confidence"}));
    Strings types;
    for (const Json& r : result["recommendations"]) types.push_back(r["type"]);
    EXPECT_EQ(types, c.types) << c.message;
    EXPECT_EQ(result["should_remember"], !c.types.empty()) << c.message;
    // Confidence grows with the number of groups found: 0.1 for none, then 0.4, 0.7,
    // 0.9999999999999999 for three and 1.0 for four. The values are compared as dumped text, so
    // the three-group value must come out exactly as shown.
    EXPECT_EQ(common::dump_json(result["confidence"]), c.confidence) << c.message;
  }
  EXPECT_EQ(ContextManager::should_remember("Remember: I'm at work, I prefer tea")["recommendations"],
            (Json{{{"type", "personal_info"}, {"reason", "Contains identity information"}},
                  {{"type", "preference"}, {"reason", "Contains preference information"}},
                  {{"type", "explicit_memory"}, {"reason", "User explicitly asked to remember"}},
                  {{"type", "work_context"}, {"reason", "Contains work/project information"}}}));
}

TEST(PreResponseCheckTest, RemindersInGroupOrder) {
  const std::string check = "Check memory before answering - user might be asking about stored info";
  const std::string correct =
      "User might be correcting previous information - update memory if needed";
  const struct {
    const char* message;
    Strings reminders;
    int length;
  } cases[] = {
      {"Actually, what was the plan for May?", {check, correct}, 36},
      {"Tell me more", {check}, 12},
      {"Do you know Ann", {check}, 15},
      {"No, it was Tuesday", {correct}, 18},
      {"No. It was Tuesday", {}, 18},
      {"That is incorrect", {correct}, 17},
      {"\u00c4rger", {}, 5},
  };
  for (const auto& c : cases) {
    // The second argument leaves the answer unchanged in these cases. "Tell me more" and "Do you
    // know Ann" get the check reminder, and "actually", "No," and "incorrect" get the correction
    // reminder, with the check reminder always listed first. "No." followed by a full stop adds
    // nothing.
    const Json result = ContextManager::pre_response_check(c.message, "anything at all");
    EXPECT_EQ(keys_of(result),
              (Strings{"status", "reminders", "check_memory", "user_message_length"}));
    Strings reminders;
    for (const Json& r : result["reminders"]) reminders.push_back(r);
    EXPECT_EQ(reminders, c.reminders) << c.message;
    EXPECT_EQ(result["check_memory"], true);
    // The length counts characters: "Ärger" is 5, even though its first letter takes two bytes in
    // UTF-8.
    EXPECT_EQ(result["user_message_length"], c.length) << c.message;
  }
}

TEST_F(ContextManagerTest, MissingSomethingWarnsOfQuestionsAndRelatedMemories) {
  const std::string question = "You're about to ask a question - did you check memory first?";
  EXPECT_EQ(manager_->am_i_missing_something("Shall I?"),
            (Json{{"status", "OK"}, {"warnings", {question}}, {"has_issues", true}}));
  // With no agent, or an empty one, the store is never asked. The question mark alone gives the
  // question warning.
  EXPECT_EQ(manager_->am_i_missing_something("Shall I?", "")["warnings"], Json{question});
  EXPECT_TRUE(store_->calls.empty());

  store_->answers["search_memory"] = Json::array({{{"id", "1"}}, {{"id", "2"}}});
  EXPECT_EQ(manager_->am_i_missing_something("Tea It Is", "a"),
            (Json{{"status", "OK"},
                  {"warnings", {"Found 2 potentially relevant memories - consider referencing them"}},
                  {"has_issues", true}}));
  // With an agent, the store is searched with limit 3 and the number of hits goes into the warning
  // text.
  EXPECT_EQ(store_->calls, (std::vector<Json>{{"search_memory", "a", "Tea It Is", 3}}));

  store_->answers["search_memory"] = Json::array({{{"id", "1"}}});
  EXPECT_EQ(manager_->am_i_missing_something("Tea?", "a")["warnings"],
            (Json{question, "Found 1 potentially relevant memories - consider referencing them"}));

  store_->answers["search_memory"] = Json::array();
  // With no question and no hits, the warnings are empty and has_issues is false.
  EXPECT_EQ(manager_->am_i_missing_something("Tea", "a"),
            (Json{{"status", "OK"}, {"warnings", Json::array()}, {"has_issues", false}}));

  store_->fail_on = "search_memory";
  // A failing search is passed on as an Error instead of becoming a warning.
  EXPECT_THROW(manager_->am_i_missing_something("Tea", "a"), Error);
}

// Over the real store: everyday words of a message ("the", "is", "me", "a") name no memory.
TEST_F(ContextManagerTest, MissingSomethingWarnsOfMemoriesSharingContentWordsOnly) {
  manager_->add_memory("a", {{{"lossless_restatement", "Ann drinks green tea every morning"}},
                             {{"lossless_restatement", "Ann prefers oolong tea"}},
                             {{"lossless_restatement", "Ann works as a nurse"}},
                             {{"lossless_restatement", "The project deadline is Friday"}}});
  // "The" and "is" also occur in the deadline memory, and "a" in the nurse one, yet neither
  // message warns. Only "oolong" below matches, and it does so in one memory.
  EXPECT_EQ(manager_->am_i_missing_something("The weather is nice.", "a")["has_issues"], false);
  EXPECT_EQ(manager_->am_i_missing_something("Let me check a file.", "a")["has_issues"], false);
  EXPECT_EQ(manager_->am_i_missing_something("More oolong for you", "a")["warnings"],
            Json{"Found 1 potentially relevant memories - consider referencing them"});
}

}  // namespace
}  // namespace nurvex::conversation::context::testing
