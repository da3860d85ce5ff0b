/*
 * Tests CodingMemoryBuilder::_enrich_keywords, which fills a chunk's "keywords" list with terms
 * drawn from its existing keywords, type, name, content and summary. A table of single-member
 * chunks pins down which terms each field yields and in what order. Two further tests check that
 * the call changes only the "keywords" member of the object it was given, and that wrongly typed
 * members throw InvalidInputError with no partial change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/builder/coding_memory_builder.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::builder {
namespace {

using Strings = std::vector<std::string>;

// Takes the chunk by value so the shared case table is never changed. `at` throws if enrichment
// left no "keywords" member, so a missing list fails the test instead of reading as empty.
Strings keywords_of(Json chunk) {
  CodingMemoryBuilder::_enrich_keywords(chunk);
  return chunk.at("keywords").get<Strings>();
}

// Builds an object holding exactly one member, so each case isolates the field it names.
Json with(const char* key, Json value) {
  Json chunk = Json::object();
  chunk[key] = std::move(value);
  return chunk;
}

struct Case {
  const char* label;
  Json chunk;
  // Order matters because vectors are compared element by element: a right set in another order
  // fails.
  Strings expected;  // in first-insertion order
};

// The expected lists show the pattern: a name comes first whole, then its lowercased parts. For
// example, "parseJSONResponse" splits at case changes, and the capital run "JSON" stays one word,
// giving parse, json, response. "ABC1x" yields only itself, so a capital run before a digit gives
// no parts. Content keywords come from calls, routes, imports, raise and except. Existing keywords
// such as "none" and "x" are dropped, but "None" is kept, so that filter is case-sensitive.
TEST(EnrichKeywords, InfersTermsInFirstInsertionOrder) {
  const std::vector<Case> cases = {
      {"nothing", Json::object(), {}},
      {"type alone", with("type", "Function"), {"function"}},
      {"camel case with acronym", with("name", "parseJSONResponse"),
       {"parseJSONResponse", "parse", "json", "response"}},
      {"dotted and underscored name", with("name", "UserService.get_user"),
       {"UserService.get_user", "user", "service", "get", "userservice.get", "userservice",
        "get_user"}},
      {"single letters fall to the filter", with("name", "a.b"), {"a.b"}},
      {"capital run at the end", with("name", "loadHTML"), {"loadHTML", "load", "html"}},
      {"capital run before a digit", with("name", "ABC1x"), {"ABC1x"}},
      {"table call", with("content", "db.query('users')"), {"users", "users_table", "db", "query"}},
      {"table of select, spaced", with("content", "q.select ( \"orders\" )"),
       {"orders", "orders_table", "select"}},
      {"no table for other methods", with("content", "db.fetch('users')"), {"db", "fetch"}},
      {"route with methods",
       with("content", "@app.route('/api/users/<id>', methods=['GET', 'POST'])"),
       {"app.route", "/api/users/<id>", "api", "users", "<id>", "get", "post", "app", "route"}},
      {"double-quoted methods give no names", with("content", "methods=[\"GET\"]"), {}},
      {"imports", with("content", "from app.models import User"), {"models", "user"}},
      {"dotted import keeps its last part", with("content", "import os.path"), {"path"}},
      {"raise", with("content", "raise NotFound(id)"), {"notfound"}},
      {"except", with("content", "except ValueError:"), {"valueerror"}},
      {"call on self", with("content", "self.cache.get(id)"), {"cache", "get"}},
      {"short object", with("content", "x.append(y)"), {"append"}},
      {"cls object", with("content", "CLS.build ()"), {"build"}},
      {"decorator with dotted name", with("content", "@functools.lru_cache(maxsize=2)"),
       {"functools.lru_cache", "functools", "lru_cache"}},
      {"non-ASCII words", with("content", "raise ÜberFehler; café.öffnen()"),
       {"überfehler", "café", "öffnen"}},
      {"summary terms and acronyms",
       with("summary", "Handles OAuth token refresh via the REST api"),
       {"handles", "oauth", "rest", "api"}},
      {"camel-case summary term", with("summary", "Uses TokenStore with redis"),
       {"uses", "tokenstore", "redis"}},
      {"existing keywords are filtered case-sensitively",
       with("keywords", Json::array({"None", "none", "x", "Auth"})), {"None", "Auth"}},
      {"an inferred keyword is held once",
       Json{{"keywords", Json::array({"user"})}, {"name", "get_user"}},
       {"user", "get_user", "get"}},
      {"nulls read as empty",
       Json{{"keywords", nullptr}, {"name", nullptr}, {"content", nullptr}, {"summary", nullptr},
            {"type", nullptr}},
       {}},
      {"a single text keyword", with("keywords", "Auth"), {"Auth"}},
  };
  // The label goes into the failure message, so a broken case can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(keywords_of(c.chunk), c.expected) << c.label;
  }
}

// Comparing addresses proves the returned reference is the argument itself and not a copy. The
// dump shows "other" kept and "keywords" appended as the last member.
TEST(EnrichKeywords, ChangesOnlyKeywordsOfTheGivenObject) {
  Json chunk = {{"name", "load"}, {"other", 1}};
  Json& result = CodingMemoryBuilder::_enrich_keywords(chunk);
  EXPECT_EQ(&result, &chunk);
  EXPECT_EQ(chunk.dump(), R"({"name":"load","other":1,"keywords":["load"]})");
}

// Each chunk here has one member of a kind the enricher refuses: a number, list or bool where text
// is read, or keywords that are not all text.
TEST(EnrichKeywords, WrongKindsFailAndLeaveTheChunkUnchanged) {
  const std::vector<Json> chunks = {
      with("name", 5), with("content", Json::array({"x"})), with("summary", true),
      with("keywords", Json::array({"ok", 3})), with("keywords", 7)};
  for (const auto& original : chunks) {
    Json chunk = original;
    EXPECT_THROW(CodingMemoryBuilder::_enrich_keywords(chunk), InvalidInputError)
        << original.dump();
    // Equality with the untouched original shows the throw leaves no partly enriched list behind.
    EXPECT_EQ(chunk, original);
  }
}

}  // namespace
}  // namespace nurvex::coding::builder
