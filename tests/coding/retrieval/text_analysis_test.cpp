#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coding/retrieval/chunk_analysis.hpp"
#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "coding/store/ascii_words.hpp"
#include "coding/store/chunk_terms.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "retrieval_fixture.hpp"

namespace nurvex::coding::retrieval {
namespace {

using common::Json;
using Words = WordSet;

TEST(DecomposeCompound, SplitsIdentifiersIntoParts) {
  const struct {
    std::string token;
    Words parts;
  } cases[] = {
      {"getUserName", {"get", "user", "name", "getusername"}},
      {"snake_case_name", {"snake", "case", "name", "snake_case_name"}},
      {"@app.route", {"app", "route", "app.route"}},
      {"XMLParser", {"xml", "parser", "xmlparser"}},
      {"getHTTP", {"get", "http", "gethttp"}},
      {"__init__", {"init"}},
      {"a_b", {"a_b"}},
      {"x", {"x"}},
      {"()", {}},
      {"", {}},
      {"oauth2Client", {"oauth", "client", "oauth2client"}},
      {"parseconfig", {"parseconfig"}},
      {"parse_config", {"parse", "config", "parse_config"}},
      // Letters outside ASCII belong to no camel-case part but stay in the whole word.
      {"caféBar", {"caf", "bar", "cafébar"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodingHybridRetriever::_decompose_compound(c.token), c.parts) << c.token;
  }
}

TEST(ExtractLineNumbers, FindsNamedLinesThenLongNumbers) {
  using Lines = std::vector<std::int64_t>;
  const struct {
    std::string query;
    Lines lines;
  } cases[] = {
      {"line 447", {447, 447}},
      {"Lines: 12", {12}},
      {"crash at 1234", {1234}},
      {"line 99999", {99999}},
      {"id 123456", {}},
      {"the year 2024", {2024}},
      {"lines 100 to 120", {100, 100, 120}},
      {"abc123", {}},
      {"line42", {42}},
      {"LINE 7 and line:8", {7, 8}},
      {"line 007", {7, 7}},
      {"no numbers here", {}},
      // Arabic-Indic digits are digits too.
      {"line \u0664\u0665", {45}},
      // Longer than any file can be: not a line number, and no failure.
      {"line 123456789012345678901234567890", {}},
      {"at 00000000000000000000000000000123 exactly", {123}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodingHybridRetriever::_extract_line_numbers(c.query), c.lines) << c.query;
  }
}

TEST(DetectQueryIntent, FirstMatchingTestDecides) {
  const struct {
    std::string query;
    std::string intent;
  } cases[] = {
      {"Line 42", "line"},
      {"lines 10", "symbol"},
      {"line: 42", "symbol"},
      {"how is the list built", "broad"},
      {"show me the code", "broad"},
      {"give an overview", "broad"},
      {"where is login handled", "usage"},
      {"which module will use redis", "usage"},
      {"which module uses redis", "concept"},  // "use" must end a word
      {"who calls parse", "concept"},
      {"explain the auth module", "symbol"},
      {"user authentication flow", "concept"},
      {"", "symbol"},
      {"listing", "symbol"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodingHybridRetriever::_detect_query_intent(c.query), c.intent) << c.query;
  }
}

TEST(ExpandConcepts, AddsOneLevelOfConceptAndSynonymTerms) {
  testing::RetrievalFixture fixture;
  const Words auth_terms = {"auth",  "authentication", "bcrypt",  "credentials",
                            "jwt",   "login",          "oauth",   "password",
                            "session", "sign_in_with_password", "token", "verify"};
  const struct {
    Words keywords;
    Words expanded;
  } cases[] = {
      {{"auth"}, auth_terms},
      {{"forget"}, {"forget", "forgot", "lost", "recover", "reset"}},
      {{"Auth"}, {"Auth"}},
      {{"plain"}, {"plain"}},
      {{}, {}},
      // "optimize" brings "cache", a concept key itself, which is not expanded in turn.
      {{"optimize"}, {"optimize", "cache", "efficient", "performance", "speed"}},
      // Each keyword is expanded through its own table.
      {{"throttle", "renew"},
       {"throttle", "api", "middleware", "rate_limit", "ratelimiter", "redis", "renew", "expiry",
        "extend", "refresh", "token"}},
  };
  for (const auto& c : cases) {
    const Words given = c.keywords;
    EXPECT_EQ(fixture.retriever()._expand_concepts(given), c.expanded);
    EXPECT_EQ(given, c.keywords);
  }
}

// An analysis kept between searches holds its own copy of the fields it was made from: the
// record they were read from (an edited record's earlier version) may go, or change, at once.
TEST(ChunkAnalysis, KeepsItsFieldsWhenTheRecordGoes) {
  Vocabulary vocabulary;
  const Json original = Json::parse(
      R"({"keywords": ["loader"], "name": "ReadConfig", "summary": "Reads it",
          "content": "def ReadConfig(): pass", "type": "function"})");
  Json record = original;
  std::shared_ptr<const ChunkAnalysis> analysis =
      ChunkAnalysisDraft(store::read_chunk_fields(record).source).finish(vocabulary);
  // The record's texts are overwritten in place, as a freed record's memory may be.
  for (const char* key : {"name", "summary", "content", "type"}) {
    std::string& text = record[key].get_ref<std::string&>();
    text.assign(text.size(), 'x');
  }
  record["keywords"][0].get_ref<std::string&>().assign(6, 'x');
  EXPECT_TRUE(analysis->made_from(store::read_chunk_fields(original).source));
  EXPECT_FALSE(analysis->made_from(store::read_chunk_fields(record).source));
  EXPECT_EQ(analysis->lower_content(), "def readconfig(): pass");
  EXPECT_EQ(analysis->name, "readconfig");
}

// Every word of a chunk's content is a term of it, once and whole: in a chunk of a few words as
// in one of a large text file, which is read in slices on several threads (words of every
// length, up to longer than a slice, wherever the slices end).
TEST(ChunkAnalysis, EveryWordOfTheContentIsATermWhole) {
  std::uint64_t state = 7;
  const auto next = [&state](std::uint64_t below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % below;
  };
  const std::string letters = "abcXYZ019_";
  const char* separators[] = {" ", "\n", ".", "\xc3\xa9", "--", "\t("};
  for (const std::size_t size : {std::size_t{0}, std::size_t{40}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::string content;
    while (content.size() < size) {
      const std::size_t length = next(50) == 0 ? 1 + next(300000) : 1 + next(40);
      for (std::size_t i = 0; i < length && content.size() < size; ++i)
        content += letters[next(letters.size())];
      content += separators[next(6)];
    }
    Json chunk = Json::object();
    chunk["content"] = content;
    const store::ChunkTerms terms =
        store::analyse_chunk_terms(store::read_chunk_fields(chunk).source);

    std::map<std::string, std::uint8_t> expected;
    const std::string lower = common::to_lower(content);
    store::for_each_ascii_word(lower, [&](std::string_view word) {
      expected[std::string(word)] = store::IN_CONTENT;
    });
    EXPECT_EQ(expected.empty(), size == 0);
    const std::map<std::string, std::uint8_t> made(terms.terms.begin(), terms.terms.end());
    EXPECT_EQ(made.size(), terms.terms.size());  // each term once
    EXPECT_EQ(made, expected);
  }
}

TEST(ChunkTextBag, CollectsLowerCaseTokens) {
  const struct {
    Json chunk;
    Words bag;
  } cases[] = {
      {Json::parse(R"({"content": "line:12 x = Foo(1)\nline:13 return x"})"),
       {"line", "12", "x", "foo", "1", "13", "return"}},
      {Json::parse(R"({"keywords": ["GetUser", "two words"], "summary": "Fetch-the User!"})"),
       {"getuser", "two words", "fetch", "the", "user"}},
      {Json::parse(R"({"name": "parseConfig"})"), {"parseconfig"}},
      {Json::parse(R"({"name": "Parse_Config"})"), {"parse_config", "parse", "config"}},
      {Json::parse(R"({"name": "A.b"})"), {"a.b"}},
      {Json::object(), {}},
      // Null and non-text values read as empty; non-text keywords are left out.
      {Json::parse(R"({"keywords": ["Ok", 3, null], "summary": null, "content": 7, "name": null})"),
       {"ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodingHybridRetriever::_get_chunk_text_bag(c.chunk), c.bag) << c.chunk.dump();
  }
}

}  // namespace
}  // namespace nurvex::coding::retrieval
