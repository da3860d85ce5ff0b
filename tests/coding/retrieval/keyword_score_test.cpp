#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "common/json.hpp"

namespace nurvex::coding::retrieval {
namespace {

using common::Json;

// Terms whose keywords are all original, each with IDF 1.0, plus expanded-only extras.
QueryTerms terms_of(const WordSet& original, const WordSet& expanded_only = {}) {
  QueryTerms terms;
  terms.original_query_keywords = original;
  terms.query_keywords = original;
  terms.query_keywords.insert(expanded_only.begin(), expanded_only.end());
  for (const std::string& kw : original) terms.idf[kw] = 1.0;
  return terms;
}

double score(const std::string& chunk_json, const QueryTerms& terms) {
  return CodingHybridRetriever::_keyword_score(Json::parse(chunk_json), terms);
}

TEST(KeywordScore, BaseScoreWeighsMatchedKeywordsByIdf) {
  QueryTerms terms = terms_of({"alpha", "beta"});
  terms.idf["beta"] = 3.0;
  // Only through a keyword entry: no name, summary or content boost. 0.7 of the matched share.
  EXPECT_DOUBLE_EQ(score(R"({"keywords": ["alpha"]})", terms), 0.175);
  EXPECT_DOUBLE_EQ(score(R"({"keywords": ["Beta"]})", terms), 0.525);
  EXPECT_DOUBLE_EQ(score(R"({"keywords": ["gamma"]})", terms), 0.0);
}

TEST(KeywordScore, ExpandedOnlyMatchesEarnThreeHundredthsEach) {
  const QueryTerms terms = terms_of({"auth"}, {"login", "token"});
  EXPECT_DOUBLE_EQ(score(R"({"keywords": ["login", "token"]})", terms), 0.06);
  // Camel-case keywords contribute their parts.
  EXPECT_DOUBLE_EQ(score(R"({"keywords": ["loginToken"]})", terms), 0.06);
}

TEST(KeywordScore, BaseScoreIsCappedAtOne) {
  WordSet extras;
  std::string keywords;
  for (int i = 0; i < 12; ++i) {
    extras.insert("extra" + std::to_string(i));
    keywords += ", \"extra" + std::to_string(i) + "\"";
  }
  const QueryTerms terms = terms_of({"core"}, extras);
  EXPECT_DOUBLE_EQ(score(R"({"keywords": ["core")" + keywords + "]}", terms), 1.0);
}

TEST(KeywordScore, NameBoost) {
  // Padding keywords that match nothing keep the sum below the cap.
  const WordSet padding = {"pad1", "pad2", "pad3", "pad4", "pad5", "pad6", "pad7", "pad8"};
  // Each expected score is the base (0.7 of the matched share of the 9 or 10 keywords) plus the
  // name boost: 0.8 whole name, 0.5 a part of it, 0.4 inside it.
  const struct {
    std::string chunk;
    WordSet keywords;
    double expected;
  } cases[] = {
      // Whole name wins even when another keyword is only a part of it: 2 of 10, whole name.
      {R"({"name": "get_user"})", {"get_user", "user"}, 0.94},
      {R"({"name": "get_user"})", {"user"}, 0.5777777777777777},
      // A lower-cased camel-case name has no parts: only the substring value.
      {R"({"name": "getUserName"})", {"user"}, 0.4},
      {R"({"name": "getUserName", "keywords": ["getUserName"]})", {"user"}, 0.4777777777777778},
      {R"({"keywords": ["user"]})", {"user"}, 0.07777777777777777},
      {R"({"name": "Session"})", {"session", "sess"}, 0.87},
  };
  for (const auto& c : cases) {
    WordSet original = padding;
    original.insert(c.keywords.begin(), c.keywords.end());
    EXPECT_DOUBLE_EQ(score(c.chunk, terms_of(original)), c.expected) << c.chunk;
  }
}

TEST(KeywordScore, SummaryAndContentBoostsCountOriginalKeywords) {
  const QueryTerms terms = terms_of({"cache", "flush", "disk"});
  // One of three in the summary: base 0.7 and summary boost 0.4, each times 1/3.
  EXPECT_DOUBLE_EQ(score(R"({"summary": "Writes the CACHE"})", terms), 0.36666666666666664);
  // Two of three in the content: base 0.7 and content boost 0.35, each times 2/3.
  EXPECT_DOUBLE_EQ(score(R"J({"content": "line:1 flush(disk)"})J", terms), 0.7);
  // Expanded-only matches earn no summary boost.
  const QueryTerms expanded = terms_of({"zzz"}, {"cache"});
  EXPECT_DOUBLE_EQ(score(R"({"summary": "cache"})", expanded), 0.03);
}

TEST(KeywordScore, RouteBoostComparesLowerCased) {
  QueryTerms terms = terms_of({"zzz"});
  const struct {
    std::vector<std::string> patterns;
    std::string chunk;
    double expected;
  } cases[] = {
      {{"api/users"}, R"J({"content": "line:3 @app.route('/api/users/<id>')"})J", 0.6},
      {{"api/users"}, R"({"summary": "Serves API/Users"})", 0.6},
      {{"api/Users"}, R"({"content": "route /api/users"})", 0.6},
      {{"api/orders", "api/users"}, R"({"content": "api/users"})", 0.6},
      {{"api/users"}, R"({"content": "api/user"})", 0.0},
      {{}, R"({"content": "api/users"})", 0.0},
  };
  for (const auto& c : cases) {
    terms.route_patterns = c.patterns;
    EXPECT_DOUBLE_EQ(score(c.chunk, terms), c.expected) << c.chunk;
  }
}

TEST(KeywordScore, TypeBoostForMentionedChunkTypes) {
  const struct {
    WordSet keywords;
    std::string chunk;
    double expected;
  } cases[] = {
      {{"classes", "handle", "login"}, R"({"type": "class"})", 0.2},
      {{"functions"}, R"({"type": "function"})", 0.2},
      {{"function"}, R"({"type": "Function"})", 0.2},
      {{"functions"}, R"({"type": "class"})", 0.0},
      {{"classes"}, R"({"type": ""})", 0.0},
      {{"classes"}, R"({})", 0.0},
      {{"import"}, R"({"type": "import"})", 0.2},
      {{"imports"}, R"({"type": "import"})", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(score(c.chunk, terms_of(c.keywords)), c.expected) << c.chunk;
  }
}

TEST(KeywordScore, RelationshipBoostForMembersOfANamedClass) {
  const struct {
    std::string keyword;
    double expected;  // the name boost of a keyword inside the name (0.4) plus the relationship
  } cases[] = {
      {"serv", 0.7},
      {"svc", 0.0},
      {"use", 0.4},  // inside the class name, but shorter than four characters
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(score(R"({"name": "UserService.fetch"})", terms_of({c.keyword})), c.expected)
        << c.keyword;
  }
  // The whole class name as a keyword: also a part of the name, so base and name part count.
  EXPECT_DOUBLE_EQ(
      score(R"({"name": "UserService.fetch"})", terms_of({"userservice", "p1", "p2", "p3", "p4"})),
      0.94);
  EXPECT_DOUBLE_EQ(score(R"({"name": "plain_name"})", terms_of({"plai"})), 0.4);
}

TEST(KeywordScore, WordPairBoostNeedsNeighbouringQueryWordsInTheSummary) {
  QueryTerms terms = terms_of({"zzz"});
  const std::string chunk = R"({"summary": "Applies the rate limit per client"})";
  terms.q_words = {"rate", "limit", "middleware"};
  EXPECT_DOUBLE_EQ(score(chunk, terms), 0.25);
  terms.q_words = {"rate", "limit,"};
  EXPECT_DOUBLE_EQ(score(chunk, terms), 0.0);
  EXPECT_DOUBLE_EQ(score(R"({"summary": "the rate limit, per client"})", terms), 0.25);
  terms.q_words = {"rate"};
  EXPECT_DOUBLE_EQ(score(chunk, terms), 0.0);
}

TEST(KeywordScore, SumOfBoostsIsCappedAtOne) {
  QueryTerms terms = terms_of({"login"});
  terms.route_patterns = {"auth/login"};
  EXPECT_DOUBLE_EQ(score(R"({"name": "login", "summary": "auth/login view"})", terms), 1.0);
}

TEST(KeywordScore, OddValuesReadAsEmpty) {
  const QueryTerms terms = terms_of({"user"});
  EXPECT_DOUBLE_EQ(
      score(R"({"name": null, "summary": 3, "content": null, "type": [], "keywords": ["user", 5]})",
            terms),
      0.7);
  EXPECT_DOUBLE_EQ(score(R"({"keywords": "user"})", terms), 0.0);
}

TEST(LineMatchBoost, InsideNearOrNothing) {
  using Lines = std::vector<std::int64_t>;
  const struct {
    std::string chunk;
    Lines lines;
    double expected;
  } cases[] = {
      {R"({"start_line": 10, "end_line": 20})", {10}, 0.9},
      {R"({"start_line": 10, "end_line": 20})", {20}, 0.9},
      {R"({"start_line": 10, "end_line": 20})", {30}, 0.3},
      {R"({"start_line": 10, "end_line": 20})", {31}, 0.0},
      {R"({"start_line": 10, "end_line": 20})", {0}, 0.3},
      {R"({"start_line": 10, "end_line": 20})", {}, 0.0},
      {R"({"start_line": 0, "end_line": 0})", {0}, 0.0},
      {R"({})", {5}, 0.0},
      // Inside a longer chunk: less, the longer it is.
      {R"({"start_line": 1, "end_line": 41})", {5}, 0.7},
      {R"({"start_line": 1, "end_line": 101})", {5}, 0.58},
      // The largest over all named lines wins.
      {R"({"start_line": 1, "end_line": 101})", {200, 105, 50}, 0.58},
      {R"({"start_line": 5, "end_line": 5})", {5}, 0.9},
      {R"({"start_line": 9, "end_line": 3})", {5}, 0.3},
      // Non-numeric line values read as 0.
      {R"({"start_line": "10", "end_line": null})", {5}, 0.0},
      {R"({"start_line": "10", "end_line": 12})", {5}, 0.9},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(CodingHybridRetriever::_line_match_boost(Json::parse(c.chunk), c.lines),
                     c.expected)
        << c.chunk;
  }
}

}  // namespace
}  // namespace nurvex::coding::retrieval
