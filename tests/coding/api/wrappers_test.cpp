#include <gtest/gtest.h>

#include <string>

#include "api_fixture.hpp"

namespace nurvex::coding::api::testing {
namespace {

using Wrappers = ApiTest;

TEST_F(Wrappers, ListingPagesThroughTheStoredFiles) {
  for (int i = 0; i < 60; ++i) {
    api().index_file("a", "f" + std::to_string(i) + ".py", Json::array());
  }
  const Json first = api().list_indexed_files("a");
  EXPECT_EQ(first["total"], 60);
  ASSERT_EQ(first["items"].size(), 50u);
  EXPECT_EQ(first["items"][0], Json::parse(R"({"file_path": "f0.py", "language": "python"})"));
  const Json rest = api().list_indexed_files("a", 50, 50);
  ASSERT_EQ(rest["items"].size(), 10u);
  EXPECT_EQ(rest["items"][9]["file_path"], "f59.py");
  EXPECT_EQ(api().list_indexed_files("a", 50, 70), Json::parse(R"({"total": 60, "items": []})"));
  // Negative positions count from the end, as in a list slice: [-3:-1].
  EXPECT_EQ(api().list_indexed_files("a", 2, -3)["items"][1]["file_path"], "f58.py");
  EXPECT_EQ(api().list_indexed_files("a", 2, -1)["items"], Json::array());
  EXPECT_EQ(api().list_mems("a", 5, 3), api().list_indexed_files("a", 5, 3));
}

TEST_F(Wrappers, RemovingAFileKeepsItsVectors) {
  write("r.py", "def r():\n    return 1\n");
  api().index_file("a", "r.py");
  EXPECT_EQ(vectors_on_disk(), 2u);  // the function and its body's block
  EXPECT_FALSE(api().remove_index("a", "other.py"));
  EXPECT_TRUE(api().remove_index("a", "./r.py"));
  EXPECT_EQ(api().list_indexed_files("a")["total"], 0);
  EXPECT_EQ(vectors_on_disk(), 2u);
  EXPECT_FALSE(api().delete_mem("a", "r.py"));

  // Indexing the same code again finds its vector and embeds nothing.
  const std::size_t embedded = embedded_texts().size();
  api().index_file("a", "r.py");
  EXPECT_EQ(embedded_texts().size(), embedded);
  EXPECT_TRUE(api().delete_mem("a", "r.py"));
}

TEST_F(Wrappers, ReportsAreTheStoresOwn) {
  write("s.py", "x = 1\n");
  api().index_file("a", "s.py");
  EXPECT_EQ(api().get_token_savings("a"), api().store().get_token_savings_report("a"));
  EXPECT_EQ(api().usage_report("a"), api().store().get_usage_report("a"));
  const Json stats = api().cache_stats("a");
  EXPECT_EQ(stats["overview"]["total_files"], 1);
  EXPECT_EQ(stats, api().store().get_detailed_cache_stats("a"));
}

}  // namespace
}  // namespace nurvex::coding::api::testing
