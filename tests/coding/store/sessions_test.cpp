// Session recording and the token-savings report.
#include "common/errors.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// Reads the raw stored session list for an agent, bypassing the report code.
class SessionTest : public StoreTest {
 protected:
  Json sessions(const std::string& agent = "a1") {
    return store()._load_agent_data(agent, "coding_sessions");
  }
};

// An unseen agent gets an all-zero savings report in a fixed key order, and the call creates its
// settings.json.
TEST_F(SessionTest, ReportOfAnUnseenAgentIsAllZero) {
  Json report = store().get_token_savings_report("new");
  EXPECT_EQ(report, parse(R"({"total_tokens_stored": 0, "total_tokens_retrieved_from_cache": 0,
      "estimated_token_savings": 0, "total_cache_hits": 0, "total_cache_misses": 0,
      "hit_rate": 0, "current_cache_token_value": 0, "files_in_cache": 0,
      "sessions_tracked": 0})"));
  EXPECT_EQ(common::dump_json(report, common::JsonStyle::OneLine),
            "{\"total_tokens_stored\": 0, \"total_tokens_retrieved_from_cache\": 0, "
            "\"estimated_token_savings\": 0, \"total_cache_hits\": 0, \"total_cache_misses\": 0, "
            "\"hit_rate\": 0, \"current_cache_token_value\": 0, \"files_in_cache\": 0, "
            "\"sessions_tracked\": 0}");
  EXPECT_TRUE(fs::exists(agent_file("new", "settings.json")));
}

// The agent id is stored as given, spaces included. The file path loses its leading "./", and
// ended_at stays empty on a new record.
TEST_F(SessionTest, NewSessionRecord) {
  store().record_session_activity("agent 1", "s1", "store", "./src/a.py", 100);
  Json session = sessions("agent 1")[0];
  std::vector<std::string> keys;
  for (const auto& member : session.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "agent_id", "files_stored",
                                            "files_retrieved", "tokens_stored", "tokens_retrieved",
                                            "cache_hits", "cache_misses", "started_at",
                                            "ended_at"}));
  EXPECT_EQ(session["agent_id"], "agent 1");
  EXPECT_EQ(session["files_stored"], Json::array({"src/a.py"}));
  EXPECT_EQ(session["ended_at"], "");
}

// A "store" adds its path once after normalising, so "src//a.py" matches "src/a.py", and adds
// 100+50 = 150 tokens. A "retrieve" counts a hit and its tokens, and a "miss" counts only a miss.
// An action that matches none, such as "Store", changes no counter, yet it still creates session
// s2.
TEST_F(SessionTest, ActionsUpdateTheirCounters) {
  store().record_session_activity("a1", "s1", "store", "src/a.py", 100);
  store().record_session_activity("a1", "s1", "store", "src//a.py", 50);
  store().record_session_activity("a1", "s1", "retrieve", "b.py", 40);
  store().record_session_activity("a1", "s1", "miss", "c.py", 7);
  store().record_session_activity("a1", "s1", "Store", "d.py", 7);
  store().record_session_activity("a1", "s2", "Store", "d.py", 7);
  Json all = sessions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["files_stored"], Json::array({"src/a.py"}));
  EXPECT_EQ(all[0]["tokens_stored"], 150);
  EXPECT_EQ(all[0]["files_retrieved"], Json::array({"b.py"}));
  EXPECT_EQ(all[0]["tokens_retrieved"], 40);
  EXPECT_EQ(all[0]["cache_hits"], 1);
  EXPECT_EQ(all[0]["cache_misses"], 1);
  EXPECT_EQ(all[1]["session_id"], "s2");
  EXPECT_EQ(all[1]["tokens_stored"], 0);

  // Savings equal the tokens retrieved (40), and the hit rate is 1 / (1 + 1) * 100 = 50.0.
  Json report = store().get_token_savings_report("a1");
  EXPECT_EQ(report["estimated_token_savings"], 40);
  EXPECT_EQ(report["total_tokens_stored"], 150);
  EXPECT_EQ(report["hit_rate"], 50.0);
  EXPECT_EQ(report["sessions_tracked"], 2);
}

// Only the newest 100 sessions are kept: after 101, s0 is dropped and s1 through s100 remain in
// order.
TEST_F(SessionTest, HundredSessionsAreKept) {
  for (int i = 0; i < 101; ++i) {
    store().record_session_activity("a1", "s" + std::to_string(i), "miss", "x");
  }
  Json all = sessions();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all[0]["session_id"], "s1");
  EXPECT_EQ(all[99]["session_id"], "s100");
}

// Each case uses its own agent, so counters do not mix. 1 / 32 * 100 = 3.125 is stored as 3.12.
TEST_F(SessionTest, HitRateRounding) {
  const struct {
    int hits, misses;
    double rate;
  } cases[] = {{1, 0, 100.0}, {1, 2, 33.33}, {2, 1, 66.67}, {1, 31, 3.12}};
  for (const auto& c : cases) {
    const std::string agent = "a" + std::to_string(c.hits) + "_" + std::to_string(c.misses);
    for (int i = 0; i < c.hits; ++i) store().record_session_activity(agent, "s", "retrieve", "x");
    for (int i = 0; i < c.misses; ++i) store().record_session_activity(agent, "s", "miss", "x");
    Json rate = store().get_token_savings_report(agent)["hit_rate"];
    EXPECT_TRUE(rate.is_number_float());
    EXPECT_EQ(rate.get<double>(), c.rate) << agent;
  }
}

// The cache figures sum the stored files' tokens (30 + 12 = 42) and count them (2), with no
// session involved.
TEST_F(SessionTest, CacheFiguresComeFromStoredFiles) {
  store().store_file_chunks("a1", "a.py", Json::array({chunk("f", "x", 1, 30)}));
  store().store_file_chunks("a1", "b.py", Json::array({chunk("g", "x", 1, 12)}));
  Json report = store().get_token_savings_report("a1");
  EXPECT_EQ(report["current_cache_token_value"], 42);
  EXPECT_EQ(report["files_in_cache"], 2);
  EXPECT_EQ(report["hit_rate"], 0);
  EXPECT_EQ(report["sessions_tracked"], 0);
}

// A session without a counter makes recording throw, and the stored list stays as it was. A
// non-numeric counter makes the report throw.
TEST_F(SessionTest, SessionLackingACounterIsCorrupt) {
  store()._save_agent_data("a1", "coding_sessions",
                           parse(R"([{"session_id": "s1", "files_stored": []}])"));
  EXPECT_THROW(store().record_session_activity("a1", "s1", "store", "x", 1), CorruptFileError);
  EXPECT_EQ(sessions(), parse(R"([{"session_id": "s1", "files_stored": []}])"));
  store()._save_agent_data("a1", "coding_sessions",
                           parse(R"([{"session_id": "s1", "cache_hits": "many"}])"));
  EXPECT_THROW(store().get_token_savings_report("a1"), CorruptFileError);
}

}  // namespace
}  // namespace nurvex::coding::store::testing
