/*
 * Tests HybridRetriever's query analysis helpers directly, with a fixed clock passed in so that
 * time windows are exact. Time phrases become windows ending at now, and words become persons and
 * keywords. These feed a complexity score, which in turn scales the search depth. No search is
 * run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"
#include "tests/conversation/retrieval/fake_vector_store.hpp"

namespace nurvex::conversation::retrieval {
namespace {

using common::Json;
using namespace std::chrono;
using namespace std::chrono_literals;

// Builds a wall time from a calendar date and a time of day, read as local time.
common::WallTime wall(year_month_day date, microseconds time_of_day) {
  return local_days{date} + time_of_day;
}

// Microseconds are included so that the fraction shows in formatted times.
const common::WallTime NOW = wall(2024y / 3 / 15, 10h + 20min + 30s + 123456us);

// Injects a clock that always returns now; the store is a fake and the second argument is left
// empty.
HybridRetriever retriever_at(common::WallTime now) {
  return HybridRetriever(std::make_shared<testing::FakeVectorStore>(), std::nullopt,
                         [now] { return now; });
}

// Each window ends at now. It starts at now itself for today, one day back for yesterday, seven
// days back for last week, this week and recent, and thirty days back for last month and this
// month. From 15 March 2024, thirty days back is 14 February, since February 2024 has 29 days.
TEST(TimeFilter, EachPhraseGivesItsWindowEndingNow) {
  struct Case {
    std::string query, type, start;
  };
  const std::vector<Case> cases = {
      {"what did we decide today", "today", "2024-03-15T10:20:30.123456"},
      {"notes from yesterday?", "yesterday", "2024-03-14T10:20:30.123456"},
      {"plans from last   week", "last_week", "2024-03-08T10:20:30.123456"},
      {"budget last month", "last_month", "2024-02-14T10:20:30.123456"},
      {"this week's tasks", "this_week", "2024-03-08T10:20:30.123456"},
      {"this\tmonth", "this_month", "2024-02-14T10:20:30.123456"},
      {"recent talks", "recent", "2024-03-08T10:20:30.123456"},
      {"what came up recently", "recent", "2024-03-08T10:20:30.123456"},
      // The first phrase of the list wins, wherever it stands in the text.
      {"yesterday or today", "today", "2024-03-15T10:20:30.123456"},
      {"recently, last week", "last_week", "2024-03-08T10:20:30.123456"},
      // Case does not matter; any whitespace separates.
      {"LAST\u00a0WEEK", "last_week", "2024-03-08T10:20:30.123456"},
  };
  const HybridRetriever retriever = retriever_at(NOW);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Json filter = retriever._extract_time_filter(c.query);
    EXPECT_EQ(filter.dump(), Json({{"type", c.type},
                                   {"start", c.start},
                                   {"end", "2024-03-15T10:20:30.123456"}})
                                 .dump());
  }
}

// Phrases must stand as whole words: a letter or underscore joined to them, as in "todays",
// "lastweek" or "yesterday_notes", stops the match. The counter shows that the clock is read only
// once a phrase is found.
TEST(TimeFilter, NoPhraseGivesNoneWithoutReadingTheClock) {
  int readings = 0;
  const HybridRetriever retriever(std::make_shared<testing::FakeVectorStore>(), std::nullopt,
                                  [&readings] {
                                    ++readings;
                                    return NOW;
                                  });
  for (std::string query : {"", "todays notes", "lastweek", "last weekend", "recentness",
                            "the week before last", "yesterday_notes"}) {
    EXPECT_TRUE(retriever._extract_time_filter(query).is_null()) << query;
  }
  EXPECT_EQ(readings, 0);
  retriever._extract_time_filter("today");
  EXPECT_EQ(readings, 1);
}

// At a whole second the time is written without a fraction; here yesterday also crosses the year
// boundary.
TEST(TimeFilter, WholeSecondsHaveNoFraction) {
  const HybridRetriever retriever = retriever_at(wall(2024y / 1 / 1, 0h));
  EXPECT_EQ(retriever._extract_time_filter("yesterday").dump(),
            R"({"type":"yesterday","start":"2023-12-31T00:00:00","end":"2024-01-01T00:00:00"})");
}

// Persons are words starting with an uppercase letter, at least two characters long, that are not
// stop words in any case. Keywords are the lowercased words, longer than two characters, that are
// not stop words. Both keep attached punctuation and follow word order, and "Ünal" shows that
// non-ASCII capitals are recognised and lowercased.
TEST(QueryAnalysis, PersonsAndKeywords) {
  struct Case {
    std::string query;
    std::vector<std::string> persons, keywords;
  };
  const std::vector<Case> cases = {
      {"What did Alice say about Paris?", {"Alice", "Paris?"}, {"alice", "say", "paris?"}},
      // Capitalised stop words are no persons; with punctuation attached they are.
      {"Remember Show Tell Who?", {"Who?"}, {"who?"}},
      // One-letter capitals and words starting with punctuation are no persons.
      {"I met A (Bob) \"Carol\"", {}, {"met", "(bob)", "\"carol\""}},
      // Two-letter words are never keywords; repeats stay in both lists.
      {"go to NY with Bob and Bob", {"NY", "Bob", "Bob"}, {"bob", "bob"}},
      {"", {}, {}},
      {"  Ünal  über  ", {"Ünal"}, {"ünal", "über"}},
  };
  const HybridRetriever retriever = retriever_at(NOW);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Json analysis = retriever._analyze_query(c.query);
    EXPECT_EQ(analysis.at("persons"), Json(c.persons));
    EXPECT_EQ(analysis.at("keywords"), Json(c.keywords));
  }
}

// The dump fixes the key order, with entities empty and the time filter nested inside the
// analysis.
TEST(QueryAnalysis, HasItsKeysInOrder) {
  const HybridRetriever retriever = retriever_at(NOW);
  const Json analysis = retriever._analyze_query("Did Alice call yesterday?");
  EXPECT_EQ(analysis.dump(),
            R"({"keywords":["alice","call","yesterday?"],"persons":["Alice"],)"
            R"("time_filter":{"type":"yesterday","start":"2024-03-14T10:20:30.123456",)"
            R"("end":"2024-03-15T10:20:30.123456"},"entities":[],"complexity":0.7000000000000001,)"
            R"("original_query":"Did Alice call yesterday?"})");
}

// Each call returns a new set, so clearing one copy leaves the next call's 103 words intact.
// Matching is exact, so "shows" is not a stop word although "show" is.
TEST(QueryAnalysis, StopwordsAreANewSetOfAHundredAndThree) {
  std::unordered_set<std::string> words = HybridRetriever::_get_stopwords();
  EXPECT_EQ(words.size(), 103u);
  for (const char* word : {"a", "against", "remember", "show", "user", "agent", "i"}) {
    EXPECT_TRUE(words.contains(word)) << word;
  }
  EXPECT_FALSE(words.contains("shows"));
  words.clear();
  EXPECT_EQ(HybridRetriever::_get_stopwords().size(), 103u);
}

TEST(QueryComplexity, Terms) {
  struct Case {
    std::string query;
    double complexity;
  };
  const std::vector<Case> cases = {
      {"", 0.0},
      // Two keywords and nothing else: 0.1 + 0.2.
      {"alpha beta", 0.30000000000000004},
      {"xy", 0.05},
      {"xx yy zz", 0.15},
      // Question words count as substrings ("somewhat" holds "what").
      {"somewhat", 0.25},
      // A comma, or "and" between blanks.
      {"xy, zz", 0.30000000000000004},
      {"xy and zz", 0.25},
      // Twelve words, six keywords, one person, a time phrase, "show" and " and ".
      {"Show me the notes and plans Alice made for us last week", 0.9999999999999999},
  };
  const HybridRetriever retriever = retriever_at(NOW);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(retriever._analyze_query(c.query).at("complexity").get<double>(), c.complexity);
  }
  // Five persons already give the full 0.2 of that term, as one does.
  EXPECT_EQ(HybridRetriever::_estimate_complexity("", {}, {"A"}, nullptr), 0.2);
  EXPECT_EQ(HybridRetriever::_estimate_complexity("", {}, {"A", "B", "C", "D", "E", "F"}, nullptr),
            0.2);
  // An empty object passed as the time filter adds nothing, the same as no filter.
  EXPECT_EQ(HybridRetriever::_estimate_complexity("", {}, {}, Json::object()), 0.0);
}

// The expected depths fit base × (1 + complexity) cut down to a whole number, with complexity held
// within 0..2 and a missing one taken as 0.5. For example, 0.7 with base 5 gives 8.5, so 8, and
// 2.5 is held to 2, giving 15. A base of 0 stays 0.
TEST(SearchDepth, FollowsComplexityWithinItsBounds) {
  struct Case {
    Json analysis;
    long long depth_for_5, depth_for_10;
  };
  const std::vector<Case> cases = {
      {{{"complexity", 0.0}}, 5, 10},
      {{{"complexity", 0.15000000000000002}}, 5, 11},
      {{{"complexity", 0.30000000000000004}}, 6, 13},
      {Json::object(), 7, 15},
      {{{"complexity", 0.7}}, 8, 17},
      {{{"complexity", 0.9999999999999999}}, 10, 20},
      {{{"complexity", -1.0}}, 5, 10},
      {{{"complexity", 2.5}}, 15, 30},
      {{{"complexity", 7}}, 15, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.analysis.dump());
    EXPECT_EQ(HybridRetriever::_compute_dynamic_k(c.analysis, 5), c.depth_for_5);
    EXPECT_EQ(HybridRetriever::_compute_dynamic_k(c.analysis, 10), c.depth_for_10);
  }
  EXPECT_EQ(HybridRetriever::_compute_dynamic_k(Json::object(), 0), 0);
}

// A string, an array or a NaN as complexity throws InvalidInputError instead of yielding a depth.
TEST(SearchDepth, ComplexityThatIsNoNumberIsAnError) {
  for (const Json& bad : {Json("high"), Json::array(), Json(std::nan(""))}) {
    EXPECT_THROW(HybridRetriever::_compute_dynamic_k({{"complexity", bad}}, 5), InvalidInputError)
        << bad.dump();
  }
}

}  // namespace
}  // namespace nurvex::conversation::retrieval
