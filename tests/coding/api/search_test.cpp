/*
 * Tests search_codebase and its alias get_mem for agent "a": the retriever's answer, the
 * call-chain view added when tracing, and the grouping by semantic purpose. Each view is added
 * only when asked for, after the retriever's five keys, and key order is checked. The call chain
 * has a "file:unit [line N]" line per hit followed by an indented arrow line per call, with "None"
 * for any missing part. Purpose groups take the first matching row, and every hit lands in exactly
 * one of five groups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::api::testing {
namespace {

using Strings = std::vector<std::string>;

class Search : public ApiTest {
 protected:
  // Stores one file holding the one chunk and searches only that file.
  Json search_one(const std::string& path, const Json& stored_chunk, bool trace = true,
                  std::optional<std::string> group_by = std::nullopt) {
    api().index_file("a", path, Json::array({stored_chunk}));
    // The search is filtered to this one path, so only the chunk just stored can be a hit.
    return api().search_codebase("a", "anything", 5, Strings{path}, trace, group_by);
  }

  static Strings keys(const Json& object) {
    Strings names;
    // Keys in the order the object holds them, so tests can check where each view is placed.
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
  }
};

TEST_F(Search, NoHitsGiveAnEmptyChainAndFiveEmptyGroups) {
  const Json result = api().search_codebase("nobody", "where is the parser", 5, std::nullopt,
                                            true, "semantic_purpose");
  // Both views are added even with no hits; the agent "nobody" has nothing stored.
  EXPECT_EQ(keys(result), (Strings{"status", "query", "filter", "results", "count", "call_chain",
                                   "grouped_results"}));
  EXPECT_EQ(result["count"], 0);
  EXPECT_EQ(result["call_chain"], Json::array());
  EXPECT_EQ(common::dump_json(result["grouped_results"], common::JsonStyle::OneLine),
            R"({"storage_operations": [], "search_operations": [], "encoding_operations": [], )"
            R"("llm_interactions": [], "other": []})");
}

TEST_F(Search, WithoutViewsTheRetrieverAnswerIsReturnedUnchanged) {
  api().index_file("a", "m.py", Json::array({chunk("load", "function", "line:1 def load(): pass")}));
  const Json result = api().search_codebase("a", "load");
  EXPECT_EQ(keys(result), (Strings{"status", "query", "filter", "results", "count"}));
  EXPECT_EQ(result["count"], 1);
  // Grouping alone is enough to add grouped_results, without the call chain.
  EXPECT_EQ(api().search_codebase("a", "load", 5, std::nullopt, false, "semantic_purpose")
                .contains("grouped_results"),
            true);
  // Only the exact "semantic_purpose" turns grouping on; other spellings and the empty string do
  // not.
  for (const std::string other : {"Semantic_Purpose", "purpose", ""}) {
    EXPECT_FALSE(api().search_codebase("a", "load", 5, std::nullopt, false, other)
                     .contains("grouped_results"))
        << other;
  }
  // get_mem returns the same hits without either view.
  const Json alias = api().get_mem("a", "load", 5);
  EXPECT_EQ(alias["results"], result["results"]);
  EXPECT_EQ(keys(alias), (Strings{"status", "query", "filter", "results", "count"}));
}

TEST_F(Search, EachSearchTheRetrieverAnswersIsTimed) {
  api().search_codebase("a", "x");
  api().get_mem("a", "y");
  EXPECT_EQ(api().performance_profile("a")["profile"]["search"]["count"], 2);
  api().store()._ensure_agent("b");
  common::write_file_atomic("root/agents/b/file_contexts.json", "[oops");
  // A search failing on agent b's damaged file adds no timing, so the count stays 2.
  EXPECT_THROW(api().search_codebase("b", "x"), CorruptFileError);
  EXPECT_EQ(api().performance_profile("a")["profile"]["search"]["count"], 2);
}

TEST_F(Search, CallChainNamesEachUnitAndTheCallsItMakes) {
  Json save = chunk("Store.save", "method", "line:12 def save(self): line:14 self.conn.execute()", 12);
  // Repeated calls are kept as repeated lines; a call without a target or line shows "None" there.
  save["calls"] = Json::parse(R"([{"target": "self.conn.execute", "line": 14},
                                  {"target": "self.conn.execute", "line": 14},
                                  {"line": 7}, {"target": "log"}, {"line": null}])");
  EXPECT_EQ(search_one("src/app/db.py", save)["call_chain"],
            Json({"db.py:Store.save [line 12]", "  \u2192 self.conn.execute [line 14]",
                  "  \u2192 self.conn.execute [line 14]", "  \u2192 None [line 7]",
                  "  \u2192 log [line None]", "  \u2192 None [line None]"}));

  Json bare = Json::object();
  bare["content"] = "print(1)";
  EXPECT_EQ(search_one("app.py", bare)["call_chain"], Json({"app.py:unknown [line 0]"}));
  EXPECT_EQ(search_one("main.py", chunk("main", "function", "def main"))["call_chain"],
            Json({"main.py:main [line 1]"}));
}

TEST_F(Search, CallChainOfAStoredPathEndingWithASlashStartsWithTheColon) {
  Json record = Json::object();
  record["file_path"] = "pkg/";
  record["chunks"] = Json::array({chunk("render_page", "function", "line:1 def render_page()")});
  api().store()._save_agent_data("a", "file_contexts", Json::array({record}));
  const Json result = api().search_codebase("a", "render_page", 5, std::nullopt, true);
  // A stored path ending in "/" has an empty last part, so the line begins with the colon.
  EXPECT_EQ(result["call_chain"], Json({":render_page [line 1]"}));
}

TEST_F(Search, CallChainRejectsACallsValueOfTheWrongKind) {
  Json odd = chunk("f", "function", "def f", 1);
  odd["calls"] = "not a list";
  // Indexing refuses a calls value that is not a list.
  EXPECT_THROW(api().index_file("a", "odd.py", Json::array({odd})), InvalidInputError);
  // Only a damaged agent file can hold one.
  Json record = Json::object();
  record["file_path"] = "odd.py";
  record["chunks"] = Json::array({odd});
  // Written straight into the agent file, bypassing the check above.
  api().store()._save_agent_data("a", "file_contexts", Json::array({record}));
  // Only tracing reads calls, so the wrong kind raises there, and a search without tracing does
  // not.
  EXPECT_THROW(api().search_codebase("a", "f", 5, Strings{"odd.py"}, true), CorruptFileError);
  EXPECT_NO_THROW(api().search_codebase("a", "f", 5, Strings{"odd.py"}, false));
}

TEST_F(Search, PurposeGroupsTakeTheFirstMatchingRow) {
  const struct {
    std::string content;
    std::string summary;
    std::string group;
  } cases[] = {
      {"line:1 conn = DATABASE", "", "storage_operations"},
      {"line:1 query then insert", "", "storage_operations"},
      {"line:1 def lookup(key)", "", "search_operations"},
      {"line:1 x = 1", "Computes the embedding", "encoding_operations"},
      {"line:1 prompt = build()", "", "llm_interactions"},
      {"line:1 x = 1", "nothing to see", "other"},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json unit = chunk("u" + std::to_string(n), "function", c.content);
    if (!c.summary.empty()) unit["summary"] = c.summary;
    const std::string path = "g" + std::to_string(n++) + ".py";
    const Json groups = search_one(path, unit, false, "semantic_purpose")["grouped_results"];
    for (const auto& [group, hits] : groups.items()) {
      // Each case must fill its own group with its one hit and leave the other four empty.
      EXPECT_EQ(hits.size(), group == c.group ? 1u : 0u) << c.content << " -> " << group;
    }
  }
}

TEST_F(Search, EveryHitLandsInExactlyOneGroupAndBothViewsKeepTheirOrder) {
  api().index_file("a", "m.py",
                   Json::array({chunk("save_all", "function", "line:1 def save_all(): store()"),
                                chunk("find_all", "function", "line:3 def find_all(): search()"),
                                chunk("noop", "function", "line:5 def noop(): pass")}));
  const Json result =
      api().search_codebase("a", "all functions", 10, std::nullopt, true, "semantic_purpose");
  ASSERT_EQ(result["count"], 3);
  std::size_t grouped = 0;
  for (const auto& [group, hits] : result["grouped_results"].items()) grouped += hits.size();
  // The group sizes add up to the hit count, so no hit is dropped or counted twice.
  EXPECT_EQ(grouped, 3u);
  // The call chain comes after the retriever's five keys, and grouped_results after it.
  EXPECT_EQ(keys(result).at(5), "call_chain");
  // One line per hit, since none of these chunks has calls.
  EXPECT_EQ(result["call_chain"].size(), 3u);
}

}  // namespace
}  // namespace nurvex::coding::api::testing
