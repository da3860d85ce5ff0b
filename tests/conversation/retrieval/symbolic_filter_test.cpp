/*
 * Checks the static _apply_symbolic_filter, which returns a re-ranked copy of the hits. Each query
 * person named on a hit adds 0.2 to its hybrid_score. A time_filter drops hits whose own date lies
 * outside the filter's start and end dates. The result is sorted by score, with ties kept in input
 * order, and malformed hits or filters raise InvalidInputError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"
#include "tests/conversation/retrieval/fake_vector_store.hpp"

namespace nurvex::conversation::retrieval {
namespace {

using common::Json;
using testing::hit;
using testing::ids_of;

// Returns a copy with key set, so one base hit can be varied case by case.
Json with(Json record, const std::string& key, Json value) {
  record[key] = std::move(value);
  return record;
}

Json persons_query(std::vector<std::string> persons) {
  return {{"persons", std::move(persons)}, {"time_filter", nullptr}};
}

// Builds a time_filter whose start and end carry times, of which only the dates matter to the
// filter.
Json window(const std::string& start, const std::string& end) {
  return {{"persons", Json::array()},
          {"time_filter", {{"type", "recent"}, {"start", start}, {"end", end}}}};
}

// The boost is 0.2 for each entry of the query's person list found on the hit, compared as a whole
// name and without regard to letter case, beyond ASCII too. A name given twice in the query counts
// twice (0.5 → 0.9), while a name listed twice on the hit counts once (0.5 → 0.7).
TEST(PersonBoost, CountsQueryPersonsNamedOnTheHit) {
  struct Case {
    std::vector<std::string> query_persons;
    Json hit_persons;
    double score;
  };
  const std::vector<Case> cases = {
      {{"Alice", "Bob"}, {"alice", "BOB"}, 0.9},       // two persons, other letter case
      {{"Alice", "Alice"}, {"alice"}, 0.9},            // named twice in the query
      {{"Alice"}, {"alice", "Alice"}, 0.7},            // listed twice on the hit
      {{"Ali"}, {"Alice"}, 0.5},                        // part of a name is no match
      {{"Ünal"}, {"ÜNAL"}, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hit_persons.dump());
    const Json given = Json::array({with(hit("m1", 0.5), "persons", c.hit_persons)});
    const Json out = HybridRetriever::_apply_symbolic_filter(given, persons_query(c.query_persons));
    EXPECT_DOUBLE_EQ(out.at(0).at("hybrid_score").get<double>(), c.score);
    EXPECT_EQ(given.at(0).at("hybrid_score"), 0.5);  // the caller's hit keeps its score
  }
}

// c goes from 0.45 to 0.65 and moves ahead of a at 0.6.
TEST(PersonBoost, BoostedHitRisesAndTiesKeepTheirOrder) {
  const Json given = Json::array({hit("a", 0.6), hit("b", 0.5),
                                  with(hit("c", 0.45), "persons", {"Carol"}), hit("d", 0.5),
                                  with(hit("e", 0.3), "persons", {"carol"})});
  const Json out = HybridRetriever::_apply_symbolic_filter(given, persons_query({"Carol"}));
  // e rises to 0.5 and stays behind b and d, which had 0.5 before it.
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"c", "a", "b", "d", "e"}));
  EXPECT_DOUBLE_EQ(out.at(0).at("hybrid_score").get<double>(), 0.65);
  EXPECT_DOUBLE_EQ(out.at(4).at("hybrid_score").get<double>(), 0.5);
}

TEST(PersonBoost, HitWithoutScoreStartsFromZero) {
  const Json given = Json::array({{{"id", "a"}, {"persons", {"Bob"}}}});
  const Json out = HybridRetriever::_apply_symbolic_filter(given, persons_query({"Bob"}));
  EXPECT_DOUBLE_EQ(out.at(0).at("hybrid_score").get<double>(), 0.2);
}

// The window is taken as the whole days 03-08 through 03-15, so hours before 10:20:30 on the first
// day and after it on the last still count. created_at is used unless it is empty, in which case
// timestamp is used. A hit whose time is missing, not text, or unreadable as a date (a lower-case
// z included) is kept.
TEST(TimeWindow, KeepsHitsDatedInsideAndHitsWithoutUsableTime) {
  struct Case {
    std::string name;
    Json hit;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"created inside", with(hit("x", 0), "created_at", "2024-03-10T09:00:00"), true},
      {"on the start date", with(hit("x", 0), "created_at", "2024-03-08T00:00:00"), true},
      {"on the end date, late", with(hit("x", 0), "created_at", "2024-03-15T23:59:59.999"), true},
      {"before the start date", with(hit("x", 0), "created_at", "2024-03-07T23:59:59"), false},
      {"after the end date", with(hit("x", 0), "created_at", "2024-03-16T00:00:00"), false},
      {"a date alone", with(hit("x", 0), "created_at", "2024-03-09"), true},
      // The date as written: no conversion between zones.
      {"23:30 UTC the day before", with(hit("x", 0), "created_at", "2024-03-07T23:30:00Z"), false},
      {"with an offset", with(hit("x", 0), "created_at", "2024-03-15T23:30:00-08:00"), true},
      {"empty created_at, timestamp inside",
       with(with(hit("x", 0), "created_at", ""), "timestamp", "2024-03-12T08:00:00"), true},
      {"created_at outside wins over timestamp inside",
       with(with(hit("x", 0), "created_at", "2024-01-01T08:00:00"), "timestamp",
            "2024-03-12T08:00:00"),
       false},
      {"no time at all", hit("x", 0), true},
      {"a number", with(hit("x", 0), "created_at", 1710000000), true},
      {"text that is no date", with(hit("x", 0), "created_at", "last Tuesday"), true},
      {"a lower-case z", with(hit("x", 0), "created_at", "2024-01-01T08:00:00z"), true},
  };
  const Json analysis = window("2024-03-08T10:20:30.123456", "2024-03-15T10:20:30.123456");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json out = HybridRetriever::_apply_symbolic_filter(Json::array({c.hit}), analysis);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u);
  }
}

// With start and end on one date the whole of 03-15 is kept, including morning at 08:00, though it
// comes before 10:20:30. yesterday drops out, the undated hit stays, and the survivors are ordered
// by score.
TEST(TimeWindow, SameDayWindowAndOrder) {
  const Json given = Json::array(
      {with(hit("yesterday", 0.9), "created_at", "2024-03-14T12:00:00"),
       with(hit("morning", 0.2), "created_at", "2024-03-15T08:00:00"), hit("undated", 0.5),
       with(hit("evening", 0.7), "timestamp", "2024-03-15T21:00:00")});
  const Json out = HybridRetriever::_apply_symbolic_filter(
      given, window("2024-03-15T10:20:30", "2024-03-15T10:20:30"));
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"evening", "undated", "morning"}));
}

// Each call fails on its own: a time_filter with no start, a start that is no date, a score that
// is text, a non-text person on a hit while the query names persons, and a hit that is not an
// object.
TEST(SymbolicFilter, BadInputIsAnError) {
  const Json one = Json::array({hit("a", 0.5)});
  EXPECT_THROW(HybridRetriever::_apply_symbolic_filter(
                   one, {{"time_filter", {{"type", "today"}, {"end", "2024-03-15T10:00:00"}}}}),
               InvalidInputError);
  EXPECT_THROW(HybridRetriever::_apply_symbolic_filter(one, window("soon", "2024-03-15")),
               InvalidInputError);
  EXPECT_THROW(HybridRetriever::_apply_symbolic_filter(
                   Json::array({with(hit("a", 0), "hybrid_score", "high")}), Json::object()),
               InvalidInputError);
  EXPECT_THROW(HybridRetriever::_apply_symbolic_filter(
                   Json::array({with(hit("a", 0), "persons", {7})}), persons_query({"Bob"})),
               InvalidInputError);
  EXPECT_THROW(HybridRetriever::_apply_symbolic_filter(Json::array({"a"}), Json::object()),
               InvalidInputError);
}

// An empty analysis changes no score, and the stable sort keeps a ahead of c at an equal 0.1.
TEST(SymbolicFilter, WithoutPersonsOrWindowOnlySorts) {
  const Json given = Json::array({hit("a", 0.1), hit("b", 0.3), hit("c", 0.1)});
  const Json out = HybridRetriever::_apply_symbolic_filter(given, Json::object());
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
}  // namespace nurvex::conversation::retrieval
