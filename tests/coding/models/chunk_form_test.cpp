/*
 * Checks check_chunks, which accepts a list of chunk dictionaries or throws InvalidInputError
 * naming the chunk's position and the offending member. refusal turns each outcome into one
 * comparable string. with builds a one-chunk list in which the chosen member replaces or joins a
 * fixed name, type and content. Refused and accepted cases are paired because several rules hold
 * only for function or method chunks.
 */
#include <gtest/gtest.h>

#include <string>

#include "coding/models/chunk_form.hpp"
#include "common/errors.hpp"
#include "tests/support/nested_json.hpp"

namespace nurvex::coding::models {
namespace {

using common::Json;

// The refusal message, or "" when the chunk is accepted.
std::string refusal(const Json& chunks, KeywordsForm keywords = KeywordsForm::Stored) {
  try {
    check_chunks(chunks, keywords);
    return "";
  } catch (const InvalidInputError& error) {
    return error.what();
  }
}

using tests::support::nested_lists;

// Rules on parameters and start_line apply only when type is function or method; the default block
// leaves them unchecked.
Json with(const char* member, Json value, const char* type = "block") {
  return tests::support::one_chunk_with({{"name", "f"}, {"type", type}, {"content", "line:1 f()"}},
                                        member, std::move(value));
}

// Members the readers of stored chunks need in one form: the analyses, the search views,
// the summaries and the symbol queries raise on any other.
TEST(ChunkForm, MembersReadersNeedInOneFormAreRefusedNamingChunkAndMember) {
  // In the last-but-one case the empty object at 0 passes, so the message names chunk 1; a top
  // level that is not a list gets a message with no index.
  const struct {
    Json chunks;
    const char* expected;
  } cases[] = {
      {with("calls", "good.good"), "chunk 0: member \"calls\" is not a list"},
      {with("calls", Json::array({5})), "chunk 0: member \"calls\" item 0 is not a dictionary"},
      {with("calls", nullptr), "chunk 0: member \"calls\" is not a list"},
      {with("calls", Json::parse(R"([{"target": "a"}, {"target": null}])")),
       "chunk 0: member \"calls\" item 1 has no text \"target\""},
      {with("parameters", Json::array({"a"}), "function"),
       "chunk 0: member \"parameters\" item 0 is not a dictionary"},
      {with("parameters", Json::parse(R"([{"type": "int"}])"), "method"),
       "chunk 0: member \"parameters\" item 0 has no text \"name\""},
      {with("parameters", nullptr, "function"), "chunk 0: member \"parameters\" is not a list"},
      {with("content", nullptr), "chunk 0: member \"content\" is not text"},
      {with("content", 0), "chunk 0: member \"content\" is not text"},
      {with("summary", nullptr), "chunk 0: member \"summary\" is not text"},
      {with("type", nullptr), "chunk 0: member \"type\" is not text"},
      {with("name", 7), "chunk 0: member \"name\" is not text"},
      {with("name", nullptr, "function"), "chunk 0: member \"name\" is not text"},
      {with("start_line", "3", "function"), "chunk 0: member \"start_line\" is not a number"},
      {with("start_line", Json::array({3}), "method"),
       "chunk 0: member \"start_line\" is not a number"},
      {with("token_count", "many"), "chunk 0: member \"token_count\" is not a number"},
      {with("keywords", "parse"), "chunk 0: member \"keywords\" is not a list"},
      {with("keywords", Json::array({"a", 1})),
       "chunk 0: member \"keywords\" holds an item that is not text"},
      {Json::array({Json::object(), 1}), "chunk 1 is not a dictionary"},
      {Json::object(), "chunks must be a list of chunk dictionaries"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.chunks), c.expected) << c.chunks.dump();

  // A null name is refused only on a function, while a name removed outright gets its own "is
  // missing" message.
  Json unnamed = with("start_line", 1, "function");
  unnamed[0].erase("name");
  EXPECT_EQ(refusal(unnamed), "chunk 0: member \"name\" is missing");
}

// What no reader needs in one form stays open: a chunk a client makes may lack any member.
TEST(ChunkForm, MembersNoReaderNeedsInOneFormAreAccepted) {
  // Set against the refused table: a call item with no target passes but one with a null target
  // fails, and a function's null or fractional start_line passes while text fails.
  const Json cases[] = {
      Json::array(),
      Json::array({Json::object()}),
      with("name", nullptr),
      with("keywords", nullptr),
      with("keywords", Json::array({"parse", "text"})),
      with("calls", Json::parse(R"([{"line": "7", "signature": 1}, {"target": "a.b"}])")),
      with("token_count", true),
      with("token_count", nullptr),
      with("start_line", "3"),                 // only functions' lines are read as numbers
      with("parameters", Json::array({"a"})),  // only functions' parameters are read
      with("parameters", Json::parse(R"([{"name": "a"}])"), "function"),
      with("start_line", nullptr, "function"),
      with("start_line", 2.5, "method"),
      with("hash_id", Json::array({1})),
      with("end_line", "x"),
      with("signature", Json::object()),
  };
  for (const Json& chunks : cases) EXPECT_EQ(refusal(chunks), "") << chunks.dump();
}

// In the Supplied form, text, zero, an empty object or false all pass, yet the number 5 is
// refused, and a list is still checked item by item.
TEST(ChunkForm, KeywordsOfIngestionMayBeATextOrNothing) {
  for (const Json& keywords : {Json("parse"), Json(0), Json::object(), Json(false)}) {
    EXPECT_EQ(refusal(with("keywords", keywords), KeywordsForm::Supplied), "") << keywords.dump();
  }
  EXPECT_EQ(refusal(with("keywords", 5), KeywordsForm::Supplied),
            "chunk 0: member \"keywords\" is not a list");
  EXPECT_EQ(refusal(with("keywords", Json::array({nullptr})), KeywordsForm::Supplied),
            "chunk 0: member \"keywords\" holds an item that is not text");
}

// Calls nested 100000 deep get the depth message, not the calls rule's "item 0 is not a
// dictionary", so depth is checked first; the text quotes 996, so these strings must change along
// with MAX_CHUNK_MEMBER_DEPTH.
TEST(ChunkForm, NestingIsCheckedWithoutRecursionBeforeAnythingElse) {
  EXPECT_EQ(refusal(with("calls", nested_lists(100000))),
            "chunk 0: member \"calls\" is nested deeper than 996 levels");
  // extra has no rule of its own, so only depth can refuse it.
  EXPECT_EQ(refusal(with("extra", nested_lists(MAX_CHUNK_MEMBER_DEPTH))), "");
  EXPECT_EQ(refusal(with("extra", nested_lists(MAX_CHUNK_MEMBER_DEPTH + 1))),
            "chunk 0: member \"extra\" is nested deeper than 996 levels");
}

}  // namespace
}  // namespace nurvex::coding::models
