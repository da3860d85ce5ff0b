/*
 * Exercises LocalAPI on a fresh data directory inside a temporary folder. Memories added for one
 * agent are found by that agent's word searches and by no other agent's, and a batch with any bad
 * entry is refused as a whole. memory() builds one well-formed entry with a fixed keyword list.
 */
#include "nurvex/api/local_api.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::api {
namespace {

using tests::support::TempDir;

Json memory(const std::string& text, const std::string& topic) {
  return Json{{"lossless_restatement", text}, {"keywords", Json::array({"k"})}, {"topic", topic}};
}

TEST(LocalAPI, StoresMemoriesAndFindsThemByTheirWords) {
  const TempDir dir("local-api");
  LocalAPI api((dir.path() / "data").string());

  const Json added =
      api.add_memory("agent", Json::array({memory("I love coffee", "drinks"),
                                           memory("Blue is my colour", "colours")}));
  EXPECT_EQ(added["status"], "OK");
  EXPECT_EQ(added["count"], 2);
  ASSERT_EQ(added["ids"].size(), 2u);

  const Json found = api.search_memory("agent", "coffee please");
  EXPECT_EQ(found["query"], "coffee please");
  EXPECT_EQ(found["count"], 1);
  ASSERT_EQ(found["results"].size(), 1u);
  EXPECT_EQ(found["results"][0]["id"], added["ids"][0]);
  EXPECT_EQ(found["results"][0]["lossless_restatement"], "I love coffee");
  EXPECT_EQ(found["results"][0]["topic"], "drinks");
  EXPECT_GT(found["results"][0]["score"].get<double>(), 0.0);

  // Memories are kept per agent, so another agent finds nothing.
  EXPECT_EQ(api.search_memory("other agent", "coffee")["count"], 0);
  // No match gives an empty results array, not null.
  EXPECT_EQ(api.search_memory("agent", "tea")["results"], Json::array());
  // Both memories match "coffee blue", so the limit of 1 is what cuts the count to one.
  EXPECT_EQ(api.search_memory("agent", "coffee blue", 1)["count"], 1);
}

TEST(LocalAPI, StoresNothingWhenOneMemoryIsBad) {
  const TempDir dir("local-api");
  LocalAPI api((dir.path() / "data").string());
  const Json bad_lists[] = {
      Json::array({memory("coffee one", "t"), Json{{"keywords", "not a list"}}}),
      Json::array({memory("coffee two", "t"), "not an object"}),
      Json{{"lossless_restatement", "coffee three"}},  // one memory, not a list of them
  };
  for (const auto& memories : bad_lists) {
    SCOPED_TRACE(memories.dump());
    EXPECT_THROW(api.add_memory("agent", memories), InvalidInputError);
  }
  // Even the well-formed first entries of the refused batches must not have been stored.
  EXPECT_EQ(api.search_memory("agent", "coffee")["count"], 0);
}

}  // namespace
}  // namespace nurvex::api
