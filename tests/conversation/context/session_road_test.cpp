// One conversation from start to end through the context manager and a real store.
#include "tests/conversation/context/context_fixture.hpp"

namespace nurvex::conversation::context::testing {
namespace {

// Walks one agent through the public calls in order, each step reading state the earlier ones
// left. One memory is stored, then a session loads it, then auto_remember stores two facts taken
// from the sentence, making three in total.
TEST_F(ContextManagerTest, OneConversationFromStartToCheckpoint) {
  manager_->add_memory("agent", {{{"lossless_restatement", "The team meets on Mondays"},
                                  {"topic", "work"},
                                  {"persons", {"Bob"}}}});
  const Json started = manager_->session_start("agent");
  EXPECT_EQ(started["context_loaded"], 1);

  const Json remembered =
      manager_->auto_remember("agent", "My name is Ann and I prefer green tea");
  EXPECT_EQ(remembered["extracted_facts"], 2);
  EXPECT_EQ(manager_->get_agent_stats("agent")["memories"]["total"], 3);

  // The remembered sentence ranks first for "tea". get_context_answer is not recorded as a session
  // query, so only "tea" shows in recent_queries below.
  const Json found = manager_->search_memory("agent", "tea");
  EXPECT_EQ(found["count"], 2);
  EXPECT_EQ(found["results"][0]["lossless_restatement"], "My name is Ann and I prefer green tea");
  const Json answer = manager_->get_context_answer("agent", "Mondays");
  EXPECT_EQ(answer["context"], Json{"The team meets on Mondays"});

  const Json check = manager_->pre_response_check("What do I drink?", "tea");
  EXPECT_EQ(check["reminders"].size(), 1u);
  const Json missing = manager_->am_i_missing_something("Would you like green tea?", "agent");
  EXPECT_EQ(missing["warnings"].size(), 2u);

  EXPECT_EQ(manager_->session("agent")->recent_queries, Strings{"tea"});
  // Topics follow the newest-first memory order, so the topics of the two extracted facts come
  // before "work". Bob, from the first memory, is the only known person; Ann is not listed.
  const Json known = manager_->what_do_i_know("agent");
  EXPECT_EQ(known["known_persons"], Json{"Bob"});
  EXPECT_EQ(known["topics"], (Json{"preferences", "personal", "work"}));

  // The frozen clock sets the checkpoint name. Ending the session removes it and writes one
  // checkpoint file under checkpoints/sessions. That file's JSON carries the summary, the key
  // points and the session id returned at the start.
  set_time("2025-01-31T18:30:00");
  const Json ended =
      manager_->session_end("agent", "Ann likes green tea", {"name: Ann", "drink: tea"});
  EXPECT_EQ(ended["checkpoint_created"], true);
  EXPECT_FALSE(manager_->session("agent").has_value());

  const Json checkpoints = manager_->list_dir("agent", "checkpoints/sessions");
  ASSERT_EQ(checkpoints["count"], 1);
  const Json file =
      manager_->read_file("agent", checkpoints["nodes"][0]["path"].get<std::string>());
  const Json record = common::parse_json(file["content"].get<std::string>());
  EXPECT_EQ(record["name"], "Session_20250131_183000");
  EXPECT_EQ(record["description"], "Ann likes green tea");
  EXPECT_EQ(record["metadata"],
            (Json{{"key_points", {"name: Ann", "drink: tea"}},
                  {"session_id", started["session_id"]}}));
  // The folder stats then count the one session checkpoint and one activity log entry, and the
  // hints list is empty.
  const Json folders = manager_->get_folder_stats("agent");
  EXPECT_EQ(folders["checkpoints"], (Json{{"snapshots", 0}, {"sessions", 1}}));
  EXPECT_EQ(folders["logs"]["activity"], 1);
  EXPECT_EQ(manager_->get_memory_hints("agent")["suggestions"], Json::array());
}

}  // namespace
}  // namespace nurvex::conversation::context::testing
