/*
 * Checks what a new CodingAPI reports and creates. It has four performance counters that start at
 * zero with integer averages, and a name outside those four is ignored. Averages are rounded to
 * one decimal from the double as stored. Counters belong to one instance, not to the root.
 * Construction makes the root folder with its parents, or .nurvex_coding in the working directory
 * when no root is given. Six threads indexing and searching at once must have every call counted,
 * and a config.json that is not JSON makes construction throw.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api_fixture.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::api::testing {
namespace {

using Construction = ApiTest;

TEST_F(Construction, NewInstanceReportsFourZeroCountersWithIntegerAverages) {
  const Json expected = common::parse_json(R"({"status": "ok", "profile": {
      "indexing": {"avg_ms": 0, "count": 0}, "retrieval": {"avg_ms": 0, "count": 0},
      "search": {"avg_ms": 0, "count": 0}, "embedding": {"avg_ms": 0, "count": 0}}})");
  const Json profile = api().performance_profile("a");
  EXPECT_EQ(profile, expected);
  EXPECT_TRUE(profile["profile"]["indexing"]["avg_ms"].is_number_integer());
  // An agent the instance has never seen gets the same profile, compared here as dumped text so
  // that integer 0 and 0.0 would differ.
  EXPECT_EQ(common::dump_json(api().performance_profile("never-seen")),
            common::dump_json(expected));
}

TEST_F(Construction, AveragesAreRoundedToOneDecimalHalfEven) {
  // Indexing averages (1.25 + 2.5) / 2 = 1.875, which rounds to 1.9. Search keeps 0.25, an exact
  // binary tie, which rounds to the even 0.2.
  api()._record_perf("indexing", 1.25);
  api()._record_perf("indexing", 2.5);
  api()._record_perf("search", 0.25);
  api()._record_perf("delta", 5.0);  // not a counter: ignored
  const Json profile = api().performance_profile("a")["profile"];
  EXPECT_EQ(common::dump_json(profile, common::JsonStyle::OneLine),
            R"({"indexing": {"avg_ms": 1.9, "count": 2}, "retrieval": {"avg_ms": 0, "count": 0}, )"
            R"("search": {"avg_ms": 0.2, "count": 1}, "embedding": {"avg_ms": 0, "count": 0}})");
}

TEST_F(Construction, RoundingFollowsTheStoredBinaryValue) {
  const struct {
    double measurement;
    const char* average;
  } cases[] = {{0.25, "0.2"}, {1.25, "1.2"}, {0.35, "0.3"}, {0.45, "0.5"}, {3.0, "3.0"}};
  for (const auto& c : cases) {
    // A fresh instance for each case, so the average is of that one measurement alone.
    CodingAPI fresh("root");
    fresh._record_perf("retrieval", c.measurement);
    EXPECT_EQ(common::dump_json(fresh.performance_profile("a")["profile"]["retrieval"]["avg_ms"]),
              c.average)
        << c.measurement;
  }
}

TEST_F(Construction, SecondInstanceOnTheSameRootStartsAtZero) {
  api()._record_perf("search", 4.0);
  // The counters live in each instance's memory and are not read from the root, so the first
  // instance's search is unseen here.
  CodingAPI second("root");
  EXPECT_EQ(second.performance_profile("a")["profile"]["search"]["count"], 0);
}

TEST_F(Construction, CreatesTheRootWithItsParentsAndDefaultsToTheWorkingDirectory) {
  CodingAPI nested("deep/er/root");
  EXPECT_TRUE(fs::is_directory("deep/er/root/agents"));
  EXPECT_TRUE(fs::is_regular_file("deep/er/root/config.json"));
  // The fixture made the temporary folder the working directory, so the default root lands there.
  CodingAPI by_default;
  EXPECT_TRUE(fs::is_regular_file(".nurvex_coding/chunks.json"));
  EXPECT_TRUE(fs::is_directory(".nurvex_coding/index"));
}

TEST_F(Construction, CallsFromSeveralThreadsAreSerialised) {
  std::vector<std::thread> threads;
  // Six threads times five distinct paths makes 30, so every counter and the file total must reach
  // exactly 30; a lost update would show a smaller number.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string path = "t" + std::to_string(t) + "_" + std::to_string(i) + ".py";
        api().index_file("a", path, Json::array({chunk("f", "function", "line:1 def f(): pass")}));
        api().search_codebase("a", "function f");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const Json profile = api().performance_profile("a")["profile"];
  EXPECT_EQ(profile["indexing"]["count"], 30);
  EXPECT_EQ(profile["search"]["count"], 30);
  EXPECT_EQ(api().list_indexed_files("a")["total"], 30);
}

TEST_F(Construction, CorruptConfigurationFailsConstruction) {
  // The file is written before construction, so the constructor reads it instead of creating a new
  // one.
  write("bad/config.json", "{not json");
  EXPECT_THROW(CodingAPI("bad"), CorruptFileError);
}

}  // namespace
}  // namespace nurvex::coding::api::testing
