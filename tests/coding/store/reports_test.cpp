// Detailed cache statistics and the usage report.
#include "common/time.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// The exact recommendation expected whenever no cache hit has been recorded; it is compared byte
// for byte, so any change to the store's wording breaks every test that uses it.
const std::string NO_HITS = "No cache hits recorded yet \xe2\x80\x94 use summarize_context instead of view_file";

// Lets tests write an agent's records directly, so they can feed the reports records that the
// normal store calls would never produce.
class ReportTest : public StoreTest {
 protected:
  // Replaces everything stored for agent "a1" under the given data type; pass "coding_sessions" to
  // set session records instead of file records.
  void save(const Json& records, const std::string& type = "file_contexts") {
    store()._save_agent_data("a1", type, records);
  }
};

// An agent with no data still gets every section, filled with zeros and empty lists. Dumping on
// one line also fixes the key order. Asking for the stats creates the agent's file_contexts.json,
// as checked below.
TEST_F(ReportTest, StatsOfAnUnseenAgent) {
  Json stats = store().get_detailed_cache_stats("new");
  EXPECT_EQ(common::dump_json(stats, common::JsonStyle::OneLine),
            "{\"overview\": {\"total_files\": 0, \"total_chunks\": 0, \"total_tokens_cached\": 0, "
            "\"cache_hit_rate\": 0, \"sessions_tracked\": 0}, \"freshness\": {\"fresh\": 0, "
            "\"stale\": 0, \"missing\": 0, \"unknown\": 0}, \"per_file\": [], \"recommendations\": []}");
  EXPECT_TRUE(fs::exists(agent_file("new", "file_contexts.json")));
}

// Five paths are cached with one chunk each, so the totals are 5 chunks and 25 tokens (5 per
// file). Each path then ends in a different state: unchanged is fresh, rewritten is stale, removed
// is missing, and a directory is unknown.
TEST_F(ReportTest, StatsFreshnessAndAdvice) {
  const std::string fresh = source("fresh.py", "a");
  const std::string edited1 = source("e1.py", "a");
  const std::string edited2 = source("e2.py", "a");
  const std::string deleted = source("gone.py", "a");
  const std::string folder = (dir_ / "folder").string();
  fs::create_directory(folder);
  for (const auto& path : {fresh, edited1, edited2, deleted, folder}) {
    store().store_file_chunks("a1", path, Json::array({chunk("f", "x", 1, 5)}));
  }
  write_text(edited1, "b");
  write_text(edited2, "b");
  fs::remove(deleted);
  Json stats = store().get_detailed_cache_stats("a1");
  EXPECT_EQ(stats["freshness"], parse(R"({"fresh": 1, "stale": 2, "missing": 1, "unknown": 1})"));
  // Advice comes in a fixed order: stale, then missing, then the no-hits line. No session exists,
  // so that last line is always present here.
  EXPECT_EQ(stats["recommendations"],
            Json::array({"2 file(s) are stale \xe2\x80\x94 consider running delta_update",
                         "1 file(s) missing from disk \xe2\x80\x94 consider remove_index", NO_HITS}));
  EXPECT_EQ(stats["overview"]["total_chunks"], 5);
  EXPECT_EQ(stats["overview"]["total_tokens_cached"], 25);
  // The first per-file entry is fresh.py. This also pins the key order of an entry, the access
  // count of 1 that storing gives, and the language reported for chunks stored without one.
  Json first = stats["per_file"][0];
  std::vector<std::string> keys;
  for (const auto& member : first.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "file_path", "chunks", "tokens", "language",
                                            "freshness", "last_accessed", "access_count"}));
  EXPECT_EQ(first["file"], "fresh.py");
  EXPECT_EQ(first["access_count"], 1);
  EXPECT_EQ(first["language"], "auto");
}

// With no sessions, the hit rate is an integer 0, not the float that StatsHitRate expects once any
// session is stored.
TEST_F(ReportTest, StatsOfOneFreshFile) {
  store().store_file_chunks("a1", source("a.py", "x"), Json::array());
  Json stats = store().get_detailed_cache_stats("a1");
  EXPECT_EQ(stats["freshness"]["fresh"], 1);
  EXPECT_EQ(stats["recommendations"], Json::array({NO_HITS}));
  EXPECT_TRUE(stats["overview"]["cache_hit_rate"].is_number_integer());
}

// Entries are sorted by token estimate, highest first, with a missing estimate counted as 0, and
// the sort keeps stored order among ties. Totals: 300+500+300 = 1100. Freshness: a missing, null
// or empty path is unknown (3), "dir/" does not exist so it is missing (1), and r.py exists but
// its record holds nothing to compare, so it is stale (1).
TEST_F(ReportTest, StatsOfOddRecords) {
  const std::string readable = source("r.py", "x");
  save(Json::array({Json{{"token_estimate", 300}, {"file_path", "dir/"}},
                    Json{{"token_estimate", 500}},
                    Json{{"token_estimate", 300}, {"file_path", nullptr}},
                    Json{{"file_path", readable}},
                    Json{{"file_path", ""}}}));
  Json stats = store().get_detailed_cache_stats("a1");
  std::vector<std::string> order;
  for (auto& entry : stats["per_file"]) order.push_back(entry["file"]);
  // 500 first; the two 300s keep their order; "dir/" has the empty name.
  EXPECT_EQ(order, (std::vector<std::string>{"unknown", "", "unknown", "r.py", "unknown"}));
  EXPECT_EQ(stats["per_file"][0]["freshness"], "unknown");
  EXPECT_TRUE(stats["per_file"][2]["file_path"].is_null());  // passed through as stored
  EXPECT_EQ(stats["per_file"][0]["file_path"], "");           // absent
  EXPECT_EQ(stats["per_file"][3]["freshness"], "stale");
  EXPECT_EQ(stats["freshness"], parse(R"({"fresh": 0, "stale": 1, "missing": 1, "unknown": 3})"));
  EXPECT_EQ(stats["overview"]["total_tokens_cached"], 1100);
}

// Stored values of any type are copied into the entry unchanged: "many" and null appear as given,
// and last_accessed_at 5 becomes last_accessed. Absent chunk and token figures report 0.
TEST_F(ReportTest, StatsPassStoredFiguresThroughUnchanged) {
  save(parse(R"([{"file_path": "", "access_count": "many", "language": null,
                  "last_accessed_at": 5}])"));
  EXPECT_EQ(store().get_detailed_cache_stats("a1")["per_file"][0],
            parse(R"({"file": "unknown", "file_path": "", "chunks": 0, "tokens": 0,
                      "language": null, "freshness": "unknown", "last_accessed": 5,
                      "access_count": "many"})"));
}

// Hit rate is hits / (hits + misses) * 100, rounded to two places, summed over all sessions. For
// example, 1 / (1 + 0 + 2) gives 33.33. For 1 / 32 the exact 3.125 comes out as 3.12, so a half is
// not always rounded up.
TEST_F(ReportTest, StatsHitRate) {
  const struct {
    const char* sessions;
    Json rate;
    bool no_hits_text;
  } cases[] = {
      {R"([{"cache_hits": 1, "cache_misses": 0}, {"cache_misses": 2}])", 33.33, false},
      {R"([{"cache_hits": 2, "cache_misses": 1}])", 66.67, false},
      {R"([{"cache_hits": 3}])", 100.0, false},
      {R"([{"cache_hits": 1, "cache_misses": 31}])", 3.12, false},
      {R"([{"cache_misses": 4}])", 0.0, true},
  };
  // One record with an empty path is unknown, so no stale or missing advice appears. Only the
  // no-hits line can, and only when hits total zero.
  save(parse(R"([{"file_path": ""}])"));
  for (const auto& c : cases) {
    // Each case replaces the session list, so counts do not carry over from earlier cases.
    save(parse(c.sessions), "coding_sessions");
    Json stats = store().get_detailed_cache_stats("a1");
    EXPECT_EQ(stats["overview"]["cache_hit_rate"], c.rate) << c.sessions;
    EXPECT_TRUE(stats["overview"]["cache_hit_rate"].is_number_float());
    EXPECT_EQ(stats["recommendations"].size(), c.no_hits_text ? 1u : 0u) << c.sessions;
  }
}

// Like the stats, the usage report of an unseen agent is all zeros, and the call creates
// coding_sessions.json.
TEST_F(ReportTest, UsageOfAnUnseenAgent) {
  EXPECT_EQ(common::dump_json(store().get_usage_report("new"), common::JsonStyle::OneLine),
            "{\"sessions\": {\"total\": 0, \"total_tokens_stored\": 0, \"total_tokens_retrieved\": 0, "
            "\"total_cache_hits\": 0, \"total_cache_misses\": 0}, \"most_accessed_files\": [], "
            "\"indexing_activity\": {\"total_files_indexed\": 0, \"total_chunks\": 0, "
            "\"avg_chunks_per_file\": 0, \"language_distribution\": {}}, \"total_tokens_cached\": 0}");
  EXPECT_TRUE(fs::exists(agent_file("new", "coding_sessions.json")));
}

// The average is total chunks over records, rounded to one place, and always a float. For example,
// 5/3 gives 1.7. The ties 0.25 and 0.75 give 0.2 and 0.8, the even digit.
TEST_F(ReportTest, UsageAverageRounding) {
  const struct {
    std::vector<int> chunks;
    double average;
  } cases[] = {{{1, 2, 2}, 1.7}, {{1, 2}, 1.5}, {{2, 2, 2, 2}, 2.0}, {{1, 0, 0, 0}, 0.2},
               {{3, 0, 0, 0}, 0.8}};
  for (const auto& c : cases) {
    Json records = Json::array();
    // Each record's chunk list holds n zeros; only its length counts toward the average.
    for (const int n : c.chunks) records.push_back(Json{{"chunks", Json(std::vector<int>(n, 0))}});
    save(records);
    Json activity = store().get_usage_report("a1")["indexing_activity"];
    EXPECT_TRUE(activity["avg_chunks_per_file"].is_number_float());
    EXPECT_EQ(activity["avg_chunks_per_file"].get<double>(), c.average);
  }
}

TEST_F(ReportTest, UsageMostAccessedFiles) {
  Json records = Json::array();
  // Since 7 and 12 share no factor, (i*7)%12 takes each value 0..11 once, and i = 5 gives 11. Only
  // the top ten are kept, counts 11 down to 2. Tokens total 0+1+...+11 = 66.
  for (int i = 0; i < 12; ++i) {
    records.push_back(Json{{"file_path", "src/pkg/m" + std::to_string(i) + ".py"},
                           {"access_count", (i * 7) % 12},
                           {"token_estimate", i},
                           {"language", i % 2 ? "javascript" : "markdown"}});
  }
  // The record with no language is counted as "unknown" and adds no tokens.
  records.push_back(Json{{"file_path", "z.py"}});
  save(records);
  Json report = store().get_usage_report("a1");
  Json& top = report["most_accessed_files"];
  ASSERT_EQ(top.size(), 10u);
  for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i]["access_count"], 11 - i);
  EXPECT_EQ(top[0], (Json{{"file", "m5.py"}, {"file_path", "src/pkg/m5.py"}, {"access_count", 11},
                          {"tokens", 5}, {"language", "javascript"}}));
  // Languages appear in order of first appearance: markdown at i = 0, then javascript, then
  // unknown.
  EXPECT_EQ(common::dump_json(report["indexing_activity"]["language_distribution"],
                              common::JsonStyle::OneLine),
            "{\"markdown\": 6, \"javascript\": 6, \"unknown\": 1}");
  EXPECT_EQ(report["total_tokens_cached"], 66);
}

// A missing access_count sorts as 0. Equal counts keep stored order, so a precedes c, and b
// precedes d.
TEST_F(ReportTest, UsageTiesKeepStoredOrder) {
  save(parse(R"([{"file_path": "a", "access_count": 1}, {"file_path": "b"},
                 {"file_path": "c", "access_count": 1}, {"file_path": "d", "access_count": 0}])"));
  Json report = store().get_usage_report("a1");
  std::vector<std::string> order;
  for (auto& entry : report["most_accessed_files"]) {
    order.push_back(entry["file"]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b", "d"}));
}

// Usage totals treat a missing counter as 0, while the session tests expect the same gap to be
// rejected as corrupt.
TEST_F(ReportTest, UsageSessionTotals) {
  save(parse(R"([{"tokens_stored": 5, "cache_hits": 2}, {"tokens_retrieved": 3, "cache_misses": 1}])"),
       "coding_sessions");
  EXPECT_EQ(store().get_usage_report("a1")["sessions"],
            parse(R"({"total": 2, "total_tokens_stored": 5, "total_tokens_retrieved": 3,
                      "total_cache_hits": 2, "total_cache_misses": 1})"));
}

}  // namespace
}  // namespace nurvex::coding::store::testing
