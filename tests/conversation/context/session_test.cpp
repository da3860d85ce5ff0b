// Sessions, checkpoints and the process-wide instance.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/errors.hpp"
#include "common/regex.hpp"
#include "tests/conversation/context/context_fixture.hpp"

namespace nurvex::conversation::context::testing {
namespace {

// Accepts only lowercase canonical UUIDs whose version digit is 4 and whose variant digit is 8, 9,
// a or b.
bool is_uuid4(const std::string& text) {
  static const common::Regex pattern(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return pattern.search(text).has_value();
}

// Ten facts are stored but the session loads five. After _ensure_agent the store is asked for ten
// memories, and the start is then logged as an access by the system, with the new session id as
// the resource. Calls are cleared first so that add_memory's own calls don't count.
TEST_F(ContextManagerTest, SessionStartLoadsUpToFiveRecentMemories) {
  Json memories = Json::array();
  for (int i = 1; i <= 10; ++i) {
    memories.push_back({{"lossless_restatement", "fact " + std::to_string(i)}});
  }
  manager_->add_memory("a", memories);
  store_->calls.clear();

  const Json started = manager_->session_start("a");
  EXPECT_EQ(keys_of(started), (Strings{"status", "session_id", "agent_id", "context_loaded", "message"}));
  EXPECT_EQ(started["status"], "OK");
  const std::string id = started["session_id"];
  EXPECT_TRUE(is_uuid4(id)) << id;
  EXPECT_EQ(started["agent_id"], "a");
  EXPECT_EQ(started["context_loaded"], 5);
  EXPECT_EQ(started["message"], "Session started for agent a");
  EXPECT_EQ(store_->calls,
            (std::vector<Json>{
                {"_ensure_agent", "a"},
                {"list_memories", "a", nullptr, 10, 0},
                {"_log_activity", "a", "access", "session_start", "session", id, "system",
                 "system", "info"}}));

  const auto session = manager_->session("a");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->session_id, id);
  // Both times come from the fixture's fixed clock.
  EXPECT_EQ(session->started_at, "2025-01-31T09:15:07");
  EXPECT_EQ(session->last_activity, "2025-01-31T09:15:07");
  // Working memory entries hold each text under "content".
  ASSERT_EQ(session->working_memory.size(), 5u);
  EXPECT_EQ(session->working_memory[0]["content"], "fact 10");  // the newest first
  // The start is recorded as the agent's activity.
  const Json logs = store_->list_logs("a", "activity");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["action"], "session_start");
  EXPECT_EQ(logs[0]["details"]["resource_id"], id);
}

// With context loading off, the store is never listed and working memory stays empty. With it on,
// two stored memories load two, and starting a session for an unknown agent registers that agent.
TEST_F(ContextManagerTest, SessionStartWithoutContextOrWithFewMemories) {
  manager_->add_memory("a", {{{"lossless_restatement", "one"}}, {{"lossless_restatement", "two"}}});
  store_->calls.clear();
  const Json without = manager_->session_start("a", false);
  EXPECT_EQ(without["context_loaded"], 0);
  EXPECT_TRUE(store_->calls_of("list_memories").empty());
  EXPECT_TRUE(manager_->session("a")->working_memory.empty());

  EXPECT_EQ(manager_->session_start("a")["context_loaded"], 2);
  EXPECT_EQ(manager_->session_start("new agent")["context_loaded"], 0);
  EXPECT_EQ(store_->list_agents(), (Json{"a", "new agent"}));
}

// A second start overwrites the live session with a new id and, unlike session_end, writes no
// checkpoint for the session it drops.
TEST_F(ContextManagerTest, SecondStartReplacesTheLiveSessionWithoutCheckpoint) {
  const std::string first = manager_->session_start("a")["session_id"];
  const std::string second = manager_->session_start("a")["session_id"];
  EXPECT_NE(first, second);
  EXPECT_EQ(manager_->session("a")->session_id, second);
  EXPECT_TRUE(store_->calls_of("create_checkpoint").empty());
}

// session_end always answers OK and always drops the session. It writes a checkpoint only when a
// session was live and there is a summary or at least one key point. An empty summary is then
// stored as "" and missing key points as an empty list. Three of the five cases qualify, which the
// final count checks.
TEST_F(ContextManagerTest, SessionEndWritesACheckpointOnlyForALiveSessionWithContent) {
  const struct {
    bool live;
    const char* summary;
    Strings key_points;
    Json description;  // null: no checkpoint
    Json key_points_kept;
  } cases[] = {
      {false, "a summary", {"kp"}, nullptr, nullptr},
      {true, "", {}, nullptr, nullptr},
      {true, "", {"kp"}, "", Json{"kp"}},
      {true, "we talked", {}, "we talked", Json::array()},
      {true, "we talked", {"x", "y"}, "we talked", Json{"x", "y"}},
  };
  // Every checkpoint in the loop shares this time, hence the one name Session_20250131_230509.
  set_time("2025-01-31T23:05:09");
  for (const auto& c : cases) {
    store_->calls.clear();
    std::string session_id;
    // Starting without context keeps list_memories out of the recorded calls.
    if (c.live) session_id = manager_->session_start("a", false)["session_id"];
    const Json ended = manager_->session_end("a", c.summary, c.key_points);
    EXPECT_EQ(ended, (Json{{"status", "OK"},
                           {"message", "Session ended for agent a"},
                           {"checkpoint_created", !c.description.is_null()}}));
    EXPECT_FALSE(manager_->session("a").has_value());
    const auto checkpoints = store_->calls_of("create_checkpoint");
    if (c.description.is_null()) {
      EXPECT_TRUE(checkpoints.empty()) << c.summary;
      continue;
    }
    ASSERT_EQ(checkpoints.size(), 1u);
    EXPECT_EQ(checkpoints[0], (Json{"create_checkpoint", "a",
                                    {{"name", "Session_20250131_230509"},
                                     {"checkpoint_type", "session"},
                                     {"description", c.description},
                                     {"metadata",
                                      {{"key_points", c.key_points_kept},
                                       {"session_id", session_id}}}}}));
  }
  EXPECT_EQ(store_->count_checkpoints("a", "sessions"), 3);
}

// A failing checkpoint write throws before the session is dropped, so the session survives.
// session_start replaces the session before listing memories, so when the listing throws, the new
// session is already in place with a fresh id and empty working memory.
TEST_F(ContextManagerTest, FailuresLeaveTheSessionLive) {
  manager_->session_start("a");
  store_->fail_on = "create_checkpoint";
  EXPECT_THROW(manager_->session_end("a", "summary"), Error);
  EXPECT_TRUE(manager_->session("a").has_value());

  store_->fail_on = "list_memories";
  const std::string before = manager_->session("a")->session_id;
  EXPECT_THROW(manager_->session_start("a"), Error);
  const auto session = manager_->session("a");
  ASSERT_TRUE(session.has_value());
  EXPECT_NE(session->session_id, before);
  EXPECT_TRUE(session->working_memory.empty());
}

// conversation_checkpoint writes straight to the store and needs no session. Its name uses only
// the hours, minutes and seconds of the clock, with the half second dropped, so two calls in the
// same second share a name. Its metadata holds key points but no session id, and the returned id
// is a UUID4 the store can look up.
TEST_F(ContextManagerTest, CheckpointNeedsNoSession) {
  set_time("2025-01-31T07:08:09.5");
  const Json first = manager_->conversation_checkpoint("a", "");
  const Json second = manager_->conversation_checkpoint("a", "halfway", {"k"});
  EXPECT_EQ(keys_of(first), (Strings{"status", "checkpoint_id"}));
  EXPECT_EQ(first["status"], "OK");
  EXPECT_TRUE(is_uuid4(first["checkpoint_id"]));
  EXPECT_EQ(store_->calls_of("create_checkpoint"),
            (std::vector<Json>{
                {"create_checkpoint", "a",
                 {{"name", "Checkpoint_070809"}, {"checkpoint_type", "session"},
                  {"description", ""}, {"metadata", {{"key_points", Json::array()}}}}},
                {"create_checkpoint", "a",
                 {{"name", "Checkpoint_070809"}, {"checkpoint_type", "session"},
                  {"description", "halfway"}, {"metadata", {{"key_points", {"k"}}}}}}}));
  EXPECT_EQ(store_->get_checkpoint_by_id("a", second["checkpoint_id"].get<std::string>())["name"],
            "Checkpoint_070809");
  EXPECT_FALSE(manager_->session("a").has_value());
}

// Thirteen searches are made. The session keeps the last ten queries, repeats included, so q1 to
// q3 fall out, while to_dict shows only the last five. The late search also moves last_activity to
// the new clock time.
TEST_F(ContextManagerTest, SessionDictionaryShowsTheLastFiveQueries) {
  manager_->session_start("a");
  for (int i = 1; i <= 12; ++i) manager_->search_memory("a", "q" + std::to_string(i));
  set_time("2025-02-01T10:00:00");
  manager_->search_memory("a", "q12");
  const auto session = manager_->session("a");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->recent_queries,
            (Strings{"q4", "q5", "q6", "q7", "q8", "q9", "q10", "q11", "q12", "q12"}));
  const Json dict = session->to_dict();
  EXPECT_EQ(dict, (Json{{"agent_id", "a"},
                        {"session_id", session->session_id},
                        {"started_at", "2025-01-31T09:15:07"},
                        {"last_activity", "2025-02-01T10:00:00"},
                        {"working_memory_count", 0},
                        {"recent_queries", {"q9", "q10", "q11", "q12", "q12"}},
                        {"conversation_summary", ""},
                        {"key_points", Json::array()}}));
  // With fewer than five queries, to_dict shows them all.
  EXPECT_EQ((SessionContext{.agent_id = "b", .session_id = "s", .recent_queries = {"x"}}
                 .to_dict()["recent_queries"]),
            Json{"x"});
}

// Each test runs in a process of its own, so this one sees the instance absent at first.
TEST(ProcessWideContextManagerTest, BuiltOnFirstUseAndAnewForEveryRoot) {
  // With no root, or an empty one, get_olvette builds its store at ./.nurvex_data relative to the
  // working directory on first use, and afterwards returns the current instance. Any non-empty
  // root builds a new instance, even when it names the same root. That new instance becomes the
  // current one and starts with no sessions.
  tests::support::TempDir dir{"olvette"};
  const auto previous = std::filesystem::current_path();
  // Moving into the temporary directory keeps the default root out of the real working directory;
  // the directory is restored at the end.
  std::filesystem::current_path(dir.path());

  const auto first = get_olvette();
  EXPECT_EQ(first->store().root_path(), "./.nurvex_data");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".nurvex_data"));
  EXPECT_EQ(get_olvette(""), first);
  EXPECT_EQ(get_olvette(), first);

  first->session_start("a", false);
  const std::string root = (dir.path() / "other").string();
  const auto second = get_olvette(root);
  const auto third = get_olvette(root);
  EXPECT_NE(second, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(third->store().root_path(), root);
  EXPECT_FALSE(third->session("a").has_value());
  EXPECT_EQ(get_olvette(), third);

  // A root that cannot be opened keeps the current instance.
  std::ofstream(dir.path() / "plain_file") << "x";
  // This path runs through a plain file, so no store can be opened there; the throw leaves third
  // as the current instance.
  EXPECT_THROW(get_olvette((dir.path() / "plain_file" / "data").string()), Error);
  EXPECT_EQ(get_olvette(), third);

  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace nurvex::conversation::context::testing
