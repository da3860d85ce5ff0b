// Per-agent statistics of the folder view.
#include "vfs_fixture.hpp"

namespace nurvex::coding::vfs::testing {
namespace {

// An unseen agent gets all zeros, with snapshots marked available because the real object store
// loads. Reading the agent's sessions also creates its coding_sessions.json.
TEST_F(VfsTest, StatsOfAnAgentNeverSeenBefore) {
  const Json stats = view().get_stats("new");
  EXPECT_EQ(common::dump_json(stats, common::JsonStyle::OneLine),
            "{\"agent_id\": \"new\", \"files\": {\"total\": 0, \"by_language\": {}}, "
            "\"sessions\": {\"total\": 0}, \"snapshots\": {\"total\": 0, \"nurvex_available\": true}, "
            "\"total_size_bytes\": 0, \"total_token_estimate\": 0}");
  EXPECT_TRUE(fs::exists(store_._get_agent_path("new") / "coding_sessions.json"));
}

// Sums are kept per language in order of first appearance. Python gets 10+5=15 tokens and markdown
// gets 7 tokens and 120 bytes. The record without a language counts under other, and auto stays
// its own key. The totals are 120 bytes and 10+7+5+1+2+0=25 tokens.
TEST_F(VfsTest, StatsAddUpPerLanguageInOrderOfFirstAppearance) {
  Json no_language = context("n", "n.txt", "x", 1);
  no_language.erase("language");
  Json sized = context("s", "s.md", "markdown", 0);
  sized["size_bytes"] = 120;
  save_contexts("a", Json::array({context("p1", "a.py", "python", 10), context("m1", "r.md", "markdown", 7),
                                  context("p2", "b.py", "python", 5), no_language,
                                  context("u", "u", "auto", 2), sized}));
  save_sessions("a", Json::array({Json{{"session_id", "s1"}}, Json{{"session_id", "s2"}}}));
  // Without an object store, the snapshot total is 0 and nurvex_available is false.
  const Json stats = view_without_snapshots().get_stats("a");
  EXPECT_EQ(stats["files"]["total"], 6);
  EXPECT_EQ(common::dump_json(stats["files"]["by_language"], common::JsonStyle::OneLine),
            "{\"python\": {\"count\": 2, \"total_bytes\": 0, \"total_tokens\": 15}, "
            "\"markdown\": {\"count\": 2, \"total_bytes\": 120, \"total_tokens\": 7}, "
            "\"other\": {\"count\": 1, \"total_bytes\": 0, \"total_tokens\": 1}, "
            "\"auto\": {\"count\": 1, \"total_bytes\": 0, \"total_tokens\": 2}}");
  EXPECT_EQ(stats["sessions"]["total"], 2);
  EXPECT_EQ(stats["snapshots"], (Json{{"total", 0}, {"nurvex_available", false}}));
  EXPECT_EQ(stats["total_size_bytes"], 120);
  EXPECT_EQ(stats["total_token_estimate"], 25);
}

// The snapshot total is the length of a log asked for at most 100 entries.
TEST_F(VfsTest, StatsCountSnapshotsAndAbsorbOnlyTheirFailure) {
  auto dag = std::make_unique<RecordingDag>();
  dag->log_result = Json::array({Json::object(), Json::object(), Json::object()});
  view_with(std::move(dag));
  EXPECT_EQ(view_->get_stats("a")["snapshots"], (Json{{"total", 3}, {"nurvex_available", true}}));
  EXPECT_EQ(recording_->calls, (std::vector<std::string>{"set_agent a", "log 100"}));
  // A failing log is absorbed: the store still counts as available, with 0 snapshots.
  recording_->fail_on = "log";
  EXPECT_EQ(view_->get_stats("a")["snapshots"], (Json{{"total", 0}, {"nurvex_available", true}}));

  // A context record whose token estimate is a string is not absorbed: get_stats throws
  // CorruptFileError.
  Json bad = context("b", "b.py", "python");
  bad["token_estimate"] = "ten";
  save_contexts("a", Json::array({bad}));
  EXPECT_THROW(view_->get_stats("a"), CorruptFileError);
}

// Snapshots are counted per agent, so the three commits made for a do not show for b.
TEST_F(VfsTest, StatsCountTheRealSnapshots) {
  for (int i = 0; i < 3; ++i) view().commit_snapshot("a");
  EXPECT_EQ(view().get_stats("a")["snapshots"]["total"], 3);
  EXPECT_EQ(view().get_stats("b")["snapshots"]["total"], 0);
}

}  // namespace
}  // namespace nurvex::coding::vfs::testing
