/*
 * Checks _prepare_embedding_text, which turns one chunk into the text sent for embedding. Where
 * present, the text has a type-and-name header, a method line for dotted names, the summary, a
 * content snippet, lines found by patterns in the content, keywords, the line range, and related
 * questions. Empty or null parts drop out, and a field of the wrong kind throws InvalidInputError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder_fixture.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"

namespace nurvex::coding::builder {
namespace {

using testing::BuilderTest;
using EmbeddingText = BuilderTest;

// A label printed on failure, the input chunk, and the exact text expected from it.
struct Case {
  const char* label;
  Json chunk;
  std::string expected;
};

TEST_F(EmbeddingText, ComposesTheLabelledLines) {
  const std::string route_content =
      "line:3 @app.route('/users', methods=['GET', 'POST']) line:4 def list_users(): line:5     "
      "rows = db.query('users') line:6     raise NotFound";
  // "Store." splits into class "Store" and an empty method name, giving the double space. An end
  // line alone reads its start as 0, while a range of 0-0 is left out. Tables repeated in the
  // content appear once, but each decorator appears every time.
  const std::vector<Case> cases = {
      {"nothing to embed", Json::object(), ""},
      {"block",
       {{"type", "block"},
        {"content", "line:40 for item in items: line:41     total += item.price"},
        {"keywords", {"items", "total"}},
        {"start_line", 40},
        {"end_line", 41}},
       "block\nline:40 for item in items: line:41     total += item.price\n"
       "Keywords: items, total\nLines: 40-41"},
      {"content patterns", {{"content", route_content}},
       route_content +
           "\nDecorators: @app.route('/users', methods=['GET', 'POST'])"
           "\nHTTP methods: 'GET', 'POST'\nDatabase tables: users\nExceptions: NotFound"
           "\nRelated questions: Which functions interact with the users table? | "
           "How is the users table used?"},
      {"header and method line", {{"type", "method"}, {"name", "pkg.UserStore.save"}},
       "method pkg.UserStore.save\nMethod save of class pkg.UserStore\n"
       "Related questions: What does save do? | How does save work? | "
       "How does pkg handle save?"},
      {"name ending in a dot", {{"name", "Store."}}, "Store.\nMethod  of class Store"},
      {"name without type", {{"name", "load_config"}}, "load_config"},
      {"type without name", {{"type", "class"}},
       "class\nRelated questions: What does the  class do? | How does  work?"},
      {"method without name", {{"type", "method"}, {"name", ""}},
       "method\nRelated questions: What does  do? | How does  work?"},
      {"summary", {{"summary", "Loads it."}}, "Loads it."},
      {"only end line", {{"end_line", 12}}, "Lines: 0-12"},
      {"zero lines", {{"start_line", 0}, {"end_line", 0}}, ""},
      {"repeats: tables once, decorators each time",
       {{"content", "@a @a @a x.query('t') x.query('t') x.query('t')"}},
       "@a @a @a x.query('t') x.query('t') x.query('t')\nDecorators: @a, @a, @a\n"
       "Database tables: t\nRelated questions: Which functions interact with the t table? | "
       "How is the t table used?"},
      {"distinct exceptions in order of first appearance",
       {{"content", "raise B; except A: raise B"}}, "raise B; except A: raise B\nExceptions: B, A"},
      {"nulls read as empty",
       {{"name", nullptr}, {"type", nullptr}, {"summary", nullptr}, {"content", nullptr},
        {"keywords", nullptr}, {"start_line", nullptr}, {"end_line", 3}},
       "Lines: 0-3"},
      {"numbers in their text form", {{"type", "block"}, {"name", 7}}, "block 7"},
  };
  // The cases are checked one at a time, and a failure prints the case's label.
  for (const auto& c : cases) {
    EXPECT_EQ(builder_->_prepare_embedding_text(c.chunk), c.expected) << c.label;
  }
}

// The snippet keeps 600 of the 700 two-byte characters, counted in code points, not bytes. "raise
// Late" falls outside the snippet, but the pattern scan still reads the whole content and finds
// it.
TEST_F(EmbeddingText, SnippetCountsCodePointsWhilePatternsSeeTheWholeContent) {
  const std::string head = common::join(std::vector<std::string>(700, "é"), "");
  const std::string content = head + " raise Late";
  const std::string text = builder_->_prepare_embedding_text({{"content", content}});
  EXPECT_EQ(text, common::cp_prefix(head, 600) + "\nExceptions: Late");
}

// A numeric summary and a keyword list that holds a number are both rejected instead of being
// turned into text.
TEST_F(EmbeddingText, WrongKindsFail) {
  EXPECT_THROW(builder_->_prepare_embedding_text({{"summary", 5}}), InvalidInputError);
  EXPECT_THROW(builder_->_prepare_embedding_text({{"keywords", {"a", 1}}}), InvalidInputError);
}

}  // namespace
}  // namespace nurvex::coding::builder
