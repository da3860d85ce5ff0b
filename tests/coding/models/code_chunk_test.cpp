/*
 * Tests that CodeChunk keeps the given named values as its dictionary, and pins two model
 * constants.
 */
#include "coding/models/code_chunk.hpp"

#include <gtest/gtest.h>

#include "coding/models/file_language.hpp"
#include "coding/models/token_ratio.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::models {
namespace {

using common::Json;

// Comparing the dumped text checks both the key order and that no keys are added.
TEST(CodeChunk, DictHoldsExactlyThePassedKeysInPassingOrder) {
  const CodeChunk chunk(
      {{"name", "f"}, {"hash_id", "abc"}, {"calls", Json::array()}, {"start_line", 3}});
  const Json dict = chunk.to_dict();
  EXPECT_EQ(dict.dump(), R"({"name":"f","hash_id":"abc","calls":[],"start_line":3})");
}

TEST(CodeChunk, EmptyRecordGivesEmptyDictionary) {
  EXPECT_EQ(CodeChunk(NamedValues{}).to_dict(), Json::object());
}

// to_dict hands back an independent copy: adding to it does not reach the chunk.
TEST(CodeChunk, DictIsACopyTheCallerMayExtend) {
  const CodeChunk chunk(NamedValues{{"name", "f"}});
  Json dict = chunk.to_dict();
  dict["summary"] = "Code unit: f";
  EXPECT_FALSE(chunk.to_dict().contains("summary"));
}

// The duplicate is caught even with another name between the two.
TEST(CodeChunk, NameGivenTwiceIsRejected) {
  EXPECT_THROW(CodeChunk({{"name", "a"}, {"type", "file"}, {"name", "b"}}), InvalidInputError);
}

TEST(ModelConstants, PythonLanguageAndTokenRatio) {
  EXPECT_EQ(FileLanguage::PYTHON, "python");
  EXPECT_EQ(TOKENS_PER_CHAR_RATIO, 0.25);
}

}  // namespace
}  // namespace nurvex::coding::models
