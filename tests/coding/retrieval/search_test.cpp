/*
 * Drives CodingHybridRetriever::search through a RetrievalFixture built without query vectors, so
 * the embedding call is refused and every vector score is zero. That leaves keywords, file-name
 * filtering and intent rules to decide the results. Each test reads the returned record's filter,
 * cleaned query, results and count. The scoring tests first store chunks with store_files and then
 * search them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "common/json.hpp"
#include "retrieval_fixture.hpp"

namespace nurvex::coding::retrieval {
namespace {

using common::Json;
using testing::RetrievalFixture;

TEST(Search, TakesTheFirstFileNameOutOfTheQuery) {
  RetrievalFixture fixture;
  const struct {
    std::string query;
    Json filter;
    std::string clean_query;
  } cases[] = {
      {"Explain auth.py", "auth.py", "Explain"},
      {"what does (auth.py) do", "auth.py", "what does  do"},
      {"compare app.py with myapp.py", "app.py", "compare  with my"},
      {"open App.PY now", "App.PY", "open  now"},
      {"How does node.js load modules", "node.js", "How does  load modules"},
      {"auth.py", "auth.py", "summary overview"},
      {"", nullptr, "summary overview"},
      {"   ", nullptr, "   "},
      {"check api/users.list", nullptr, "check api/users.list"},
      {"src/.env values", nullptr, "src/.env values"},
      {"see docs/release-1.2/guide", nullptr, "see docs/release-1.2/guide"},
      {"what is ...py", nullptr, "what is ...py"},
      {"/ alone", nullptr, "/ alone"},
  };
  // The cut removes every occurrence of the filter's text, even inside another word: "compare
  // app.py with myapp.py" keeps app.py as the filter and leaves "compare  with my". A bare file
  // name leaves nothing, so the query becomes "summary overview", as an empty one does, while a
  // whitespace-only query is kept as given. Tokens holding a slash, or made only of dots before
  // the extension, yield no filter.
  for (const auto& c : cases) {
    const Json result = fixture.retriever().search("agent", c.query);
    EXPECT_EQ(result.at("filter"), c.filter) << c.query;
    EXPECT_EQ(result.at("query"), c.clean_query) << c.query;
  }
}

TEST(Search, ResultRecordHasItsFiveKeysInOrder) {
  RetrievalFixture fixture;
  const Json result = fixture.retriever().search("newcomer", "anything at all");
  // Comparing the one-line dump rather than the parsed value checks the key order as well as the
  // content.
  EXPECT_EQ(common::dump_json(result, common::JsonStyle::OneLine),
            R"({"status": "search_results", "query": "anything at all", "filter": null, )"
            R"("results": [], "count": 0})");
  // Reading an agent never seen before leaves its default files behind.
  EXPECT_TRUE(std::filesystem::exists(fixture.root() / "agents" / "newcomer" / "file_contexts.json"));
}

TEST(Search, BroadQuestionsAskForAtLeastEightResults) {
  RetrievalFixture fixture;
  Json chunks = Json::array();
  // Twelve chunks share the keyword widgets, so any matching search can return up to twelve.
  for (int i = 0; i < 12; ++i) {
    chunks.push_back({{"name", "w" + std::to_string(i)}, {"keywords", {"widgets"}}});
  }
  fixture.store_files("agent", Json::array({{{"file_path", "src/w.txt"}, {"chunks", chunks}}}));
  const struct {
    std::string query;
    long long top_k;
    std::size_t count;
  } cases[] = {
      {"list widgets", 5, 8},       {"list widgets", 7, 8},     {"list widgets", 12, 12},
      {"list widgets", 3, 3},       {"Overview widgets", 5, 8}, {"overview? widgets", 5, 5},
      {"widgets", 5, 5},            {"widgets", 0, 0},          {"widgets", -2, 0},
      {"list widgets", -1, 0},
  };
  // A broad query lifts a top_k of 5 or 7 to 8 but leaves 3 and 12 as asked. "overview?" with its
  // question mark and a bare keyword are not broad. A top_k of zero or below returns nothing, even
  // for a broad query.
  for (const auto& c : cases) {
    const Json result = fixture.retriever().search("agent", c.query, c.top_k);
    EXPECT_EQ(result.at("results").size(), c.count) << c.query << " " << c.top_k;
    EXPECT_EQ(result.at("count"), c.count) << c.query << " " << c.top_k;
  }
}

TEST(Search, RouteTokensBoostChunksServingTheRoute) {
  RetrievalFixture fixture;
  fixture.store_files("agent", Json::parse(R"J([{"file_path": "app/routes.txt", "chunks": [
      {"name": "handler", "content": "line:5 @app.route('/v1/orders')", "start_line": 5, "end_line": 5},
      {"name": "other", "content": "line:9 pass", "start_line": 9, "end_line": 9}]}])J"));
  const Json result = fixture.retriever().search("agent", "where is /v1/orders/ served");
  // Below, 0.922 x 0.6 gives 0.5532, which is compared as 0.553, so scores come back rounded to
  // three places.
  ASSERT_EQ(result.at("count"), 1);

  // "where is": usage intent, vector weight 0.4 (the vector score is 0 here). Original
  // keywords: v1/orders, orders (its part), served; the route adds v1. Only the handler holds
  // "orders"; with the route boost of 0.6 its keyword score is 0.922, times 0.6.
  EXPECT_EQ(result.at("results")[0].at("score").get<double>(), 0.553);
  EXPECT_EQ(result.at("results")[0].at("chunk").at("name"), "handler");
}

TEST(Search, TokensAfterTheFileNameAreNotRouteTokens) {
  RetrievalFixture fixture;
  fixture.store_files("agent", Json::parse(R"J([{"file_path": "app/routes.py", "chunks": [
      {"name": "handler", "content": "line:5 route('/v1/orders')", "start_line": 5, "end_line": 5}]}])J"));
  // Both queries carry the file name routes.py and the same route; only their order differs.
  const Json before = fixture.retriever().search("agent", "/v1/orders/ routes.py");
  const Json after = fixture.retriever().search("agent", "routes.py /v1/orders/");
  ASSERT_EQ(before.at("count"), 1);
  ASSERT_EQ(after.at("count"), 1);
  // Same keywords either way; only the first query carries the route boost (0.6 x 0.6).
  EXPECT_GT(before.at("results")[0].at("score").get<double>(),
            after.at("results")[0].at("score").get<double>() + 0.3);
}

}  // namespace
}  // namespace nurvex::coding::retrieval
