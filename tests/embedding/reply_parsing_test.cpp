/*
 * Tests the functions that take a vector out of a service's JSON reply. parse_gradio_result
 * searches Gradio event data and gives null when it finds no list. parse_response reads REST
 * replies and names the JSON kind when the shape is unknown. read_number_list_reply is a direct
 * reader for plain flat lists of numbers that leaves every other reply to the general JSON path.
 */
#include "embedding/reply_parsing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace nurvex::embedding {
namespace {

using common::Json;

TEST(ReplyParsingTest, GradioResultSearch) {
  struct Case {
    const char* data;
    const char* expected;  // nullptr: no number list
  };
  // Only the first element of a top-level array is looked at, and a list there is returned as it
  // stands, booleans included. In an object, dense_embedding wins over embedding, an empty list or
  // a non-list is passed over, named keys such as data come before other members, and a list of
  // lists under a member is not taken.
  const Case cases[] = {
      {"[0.1, 0.2]", "[0.1, 0.2]"},
      {"[[0.1, 0.2], [0.3]]", "[0.1, 0.2]"},
      {R"([{"embedding": [1, 2], "dense_embedding": [3, 4]}])", "[3, 4]"},
      {R"([{"vector": [], "other": [5]}])", "[5]"},
      {R"([{"z": [7], "data": [8]}])", "[8]"},        // the named keys come first
      {R"([{"z": "x", "y": [true, 2]}])", "[true, 2]"},  // then members in reply order
      {R"([{"embeddings": [[1, 2]]}])", nullptr},
      {"[true]", "[true]"},
      {R"(["text", 1])", nullptr},
      {"[]", nullptr},
      {"[null]", nullptr},
      {R"({"embedding": [1]})", nullptr},
  };
  // The ASSERT stops a case before a null result would be dereferenced.
  for (const auto& c : cases) {
    const Json data = Json::parse(c.data);
    const Json* found = parse_gradio_result(data);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.data;
    } else {
      ASSERT_NE(found, nullptr) << c.data;
      EXPECT_EQ(*found, Json::parse(c.expected)) << c.data;
    }
  }
}

TEST(ReplyParsingTest, ResponseShapes) {
  struct Case {
    const char* reply;
    const char* expected;
  };
  // A data array whose first element has embedding or dense_embedding wins over a top-level
  // embedding; otherwise the top-level key is used. At the top level, embedding comes before
  // dense_embedding, the reverse of the Gradio order.
  const Case cases[] = {
      {"[0.3, 0.4]", "[0.3, 0.4]"},
      {"[[0.3, 0.4], [9]]", "[0.3, 0.4]"},
      {"[[]]", "[]"},
      {R"({"data": [{"embedding": [1]}], "embedding": [2]})", "[1]"},
      {R"({"data": [{"dense_embedding": [4]}]})", "[4]"},
      {R"({"data": [{"other": 1}], "embedding": [2]})", "[2]"},
      {R"({"data": [5], "embedding": [2]})", "[2]"},
      {R"({"embedding": [1], "dense_embedding": [3]})", "[1]"},
      {R"({"dense_embedding": [3]})", "[3]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_response(Json::parse(c.reply)), Json::parse(c.expected)) << c.reply;
  }
}

TEST(ReplyParsingTest, UnknownShapesNameTheKind) {
  struct Case {
    const char* reply;
    const char* kind;
  };
  // The message tells integers from floats, and an object whose data array is empty counts as an
  // unknown object.
  const Case cases[] = {
      {"[]", "array"},   {R"(["a"])", "array"},       {"3.5", "float"}, {"3", "integer"},
      {R"("x")", "string"}, {"true", "boolean"},      {"null", "null"}, {R"({"a": 1})", "object"},
      {R"({"data": []})", "object"},
  };
  for (const auto& c : cases) {
    try {
      parse_response(Json::parse(c.reply));
      ADD_FAILURE() << c.reply;
    } catch (const InvalidInputError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Unknown embedding response format: ") + c.kind);
    }
  }
}

TEST(ReplyParsingTest, FoundValueMustBeAList) {
  // A key that is found but holds no list throws, with no fallback to other keys.
  for (const char* reply : {R"({"embedding": null})", R"({"embedding": "x"})",
                            R"({"dense_embedding": 1})", R"({"data": [{"embedding": {}}]})"}) {
    EXPECT_THROW(parse_response(Json::parse(reply)), InvalidInputError) << reply;
  }
}

TEST(ReplyParsingTest, FlatNumberListsAreReadDirectly) {
  struct Case {
    std::string reply;
    std::vector<double> expected;
  };
  // The extreme cases are the smallest signed and the largest unsigned 64-bit integers, read as
  // doubles.
  const Case cases[] = {
      {"[0.5, -2, 3e2, 1E-1, 2.5e+1]", {0.5, -2.0, 300.0, 0.1, 25.0}},
      {" \n[1]\r\n\t", {1.0}},
      {"[-0.0,0]", {0.0, 0.0}},
      {"[-9223372036854775808, 18446744073709551615]", {-9223372036854775808.0, 18446744073709551615.0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_number_list_reply(c.reply), std::optional(c.expected)) << c.reply;
  }
}

TEST(ReplyParsingTest, AnyOtherReplyTakesTheGeneralRoad) {
  // Empty, malformed or unusual lists, and every other shape: the JSON parser and
  // parse_response decide about those.
  for (const std::string reply :
       {"", "[]", "[1,]", "[1 2]", "[01]", "[1.]", "[.5]", "[1e]", "[+1]", "[1] x", "[true]",
        "[NaN]", "[-Infinity]", "[null]", "[\"1\"]", "[[1]]", "{\"embedding\": [1]}", "[1e999]",
        "[18446744073709551616]", "[-9223372036854775809]", "\xEF\xBB\xBF[1]", "[1\x01]"}) {
    EXPECT_EQ(read_number_list_reply(reply), std::nullopt) << reply;
  }
}

}  // namespace
}  // namespace nurvex::embedding
