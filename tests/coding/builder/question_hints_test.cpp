/*
 * Tests CodingMemoryBuilder::_generate_qa_hints, which turns a chunk into a list of
 * natural-language questions. Name-based questions follow the chunk's type, and further questions
 * follow topics found in its content and summary. A case table fixes the exact strings and their
 * order. Two more tests cover a non-text name: a class writes it in text form, while other uses
 * throw InvalidInputError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/builder/coding_memory_builder.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::builder {
namespace {

using Strings = std::vector<std::string>;

// Each label is printed when its case fails. The expected list is compared in order.
struct Case {
  const char* label;
  Json chunk;
  Strings expected;
};

// A dotted name splits for methods and functions: "a.b.c" gives the short name "c" and the owner
// "a", as in "How does a handle c?". For a class the whole dotted name is kept. Type matching is
// case-sensitive, so "Class" yields no name questions. Content and summary topics match whole
// words or substrings, in any case, and tables appear once each in the order first seen. No
// expected list is longer than five. In the "cap" case, the caching questions that "cache" would
// add are cut.
TEST(QuestionHints, FollowTypeContentAndSummary) {
  const std::vector<Case> cases = {
      {"empty chunk", Json::object(), {}},
      {"type compared case-sensitively", {{"type", "Class"}, {"name", "A"}}, {}},
      {"dotted method",
       {{"type", "method"}, {"name", "UserService.get_user"}},
       {"What does get_user do?", "How does get_user work?",
        "How does UserService handle get_user?"}},
      {"first part and short name", {{"type", "function"}, {"name", "a.b.c"}},
       {"What does c do?", "How does c work?", "How does a handle c?"}},
      {"class keeps its dotted name", {{"type", "class"}, {"name", "pkg.Model"}},
       {"What does the pkg.Model class do?", "How does pkg.Model work?"}},
      {"function without name", {{"type", "function"}, {"name", ""}},
       {"What does  do?", "How does  work?"}},
      {"null name reads as empty", {{"type", "function"}, {"name", nullptr}},
       {"What does  do?", "How does  work?"}},
      {"cap drops the caching hints",
       {{"type", "method"}, {"name", "Auth.login"}, {"content", "check(token); cache.set()"}},
       {"What does login do?", "How does login work?", "How does Auth handle login?",
        "How is security implemented?", "What security measures are in place?"}},
      {"tables in order of first occurrence",
       {{"type", "class"},
        {"name", "Repo"},
        {"content", "db.query('users'); db.delete(\"orders\"); db.query('users')"}},
       {"What does the Repo class do?", "How does Repo work?",
        "Which functions interact with the users table?", "How is the users table used?",
        "Which functions interact with the orders table?"}},
      {"table call without quoted name", {{"content", "db.query(sql)"}}, {}},
      {"select is no table call", {{"content", "db.select('users')"}}, {}},
      {"underscores join words",
       {{"content", "@lru_cache rate_limit password_hash notify_email"}}, {}},
      {"e-mail", {{"content", "send_email(to)"}}, {"How are emails sent?"}},
      {"rate limiting, any case", {{"content", "RATE Limit"}},
       {"How are API endpoints protected?", "What prevents too many requests?"}},
      {"all content hints in order", {{"content", "JWT TTL throttle SMTP"}},
       {"How is security implemented?", "What security measures are in place?",
        "How is caching used?", "How to improve performance?", "How are API endpoints protected?"}},
      {"password reset, by substring", {{"summary", "Presets the Password"}},
       {"What happens when a user forgets their password?"}},
      {"migration then token",
       {{"summary", "Runs database migrations; handles token Refresh"}},
       {"How are database schema changes managed?", "What happens when a token expires?"}},
  };
  // Compares the whole vector, so an extra, missing or reordered question fails the case.
  for (const auto& c : cases) {
    EXPECT_EQ(CodingMemoryBuilder::_generate_qa_hints(c.chunk), c.expected) << c.label;
  }
}

// A class name that is not text, here the number 7, is written in its text form instead of
// throwing.
TEST(QuestionHints, ClassNameThatIsNoTextIsWrittenInItsTextForm) {
  EXPECT_EQ(CodingMemoryBuilder::_generate_qa_hints({{"type", "class"}, {"name", 7}}),
            (Strings{"What does the 7 class do?", "How does 7 work?"}));
}

// By contrast, a non-text name on a function, non-text content, or a non-text summary throws
// InvalidInputError.
TEST(QuestionHints, WrongKindsFail) {
  EXPECT_THROW(CodingMemoryBuilder::_generate_qa_hints({{"type", "function"}, {"name", 3}}),
               InvalidInputError);
  EXPECT_THROW(CodingMemoryBuilder::_generate_qa_hints({{"content", 3}}), InvalidInputError);
  EXPECT_THROW(CodingMemoryBuilder::_generate_qa_hints({{"summary", Json::array({"x"})}}),
               InvalidInputError);
}

}  // namespace
}  // namespace nurvex::coding::builder
