/*
 * Tests chunk_key, which renders a chunk's hash_id as a text key, and without_vector, which
 * returns the chunk minus its vector member.
 */
#include "coding/models/chunk_key.hpp"

#include <gtest/gtest.h>

namespace nurvex::coding::models {
namespace {

using common::Json;

// Zero, empty text, null, a missing hash_id and a non-object all give the same empty key, while
// true is spelled True.
TEST(ChunkKey, HashIdAsKey) {
  const struct {
    Json chunk;
    const char* expected;
  } cases[] = {
      {Json{{"hash_id", "abc"}}, "abc"},
      {Json{{"hash_id", 7}}, "7"},
      {Json{{"hash_id", 1.5}}, "1.5"},
      {Json{{"hash_id", true}}, "True"},
      {Json{{"hash_id", ""}}, ""},
      {Json{{"hash_id", 0}}, ""},
      {Json{{"hash_id", nullptr}}, ""},
      {Json{{"name", "f"}}, ""},
      {Json::array({"hash_id"}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_key(c.chunk), c.expected) << c.chunk.dump();
}

TEST(ChunkKey, WithoutVectorKeepsTheOtherMembersInOrder) {
  const Json chunk = Json::parse(R"({"name":"f","vector":[1,2],"hash_id":"h","start_line":3})");
  EXPECT_EQ(without_vector(chunk).dump(), R"({"name":"f","hash_id":"h","start_line":3})");
  EXPECT_EQ(without_vector(Json{{"vector", nullptr}}), Json::object());
  // The source still holds vector, so without_vector leaves its argument unchanged.
  EXPECT_TRUE(chunk.contains("vector"));
}

}  // namespace
}  // namespace nurvex::coding::models
