// Person boost, time window and ordering of the hits of a memory search.
#include <algorithm>
#include <string>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "conversation/retrieval/hit_fields.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"

namespace nurvex::conversation::retrieval {

namespace {

using common::Json;

// Added once per matching query person, so a hit naming two of them gains 0.4.
constexpr double PERSON_BOOST = 0.2;

// Any non-text item throws, so one malformed list fails the whole filter instead of being skipped.
std::vector<std::string> lowered_texts(const Json& list, std::string_view what) {
  std::vector<std::string> lowered;
  for (const Json& item : list) {
    if (!item.is_string()) throw InvalidInputError(std::string(what) + " holds a value that is not text");
    lowered.push_back(common::to_lower(item.get_ref<const std::string&>()));
  }
  return lowered;
}

// How many query persons (repeats counted) the hit lists, compared whole and without case.
std::size_t named_persons(const Json& hit, const std::vector<std::string>& query_persons) {
  const std::vector<std::string> memory_persons = lowered_texts(hit_persons(hit), "A hit's \"persons\"");
  return static_cast<std::size_t>(std::count_if(
      query_persons.begin(), query_persons.end(), [&](const std::string& person) {
        // Matching is exact equality after lowering, so "alice" does not match "alice smith". A
        // person repeated in the query counts each time it appears.
        return std::find(memory_persons.begin(), memory_persons.end(), person) !=
               memory_persons.end();
      }));
}

// Throws when the key is missing or unparseable. Only the calendar date is kept, so the window is
// compared by day and not by time.
common::LocalDate window_date(const Json& time_filter, const char* key) {
  const Json* value = common::find_key(time_filter, key);
  std::optional<common::LocalDate> date;
  if (value != nullptr && value->is_string()) date = common::written_date(value->get_ref<const std::string&>());
  if (!date) {
    throw InvalidInputError(std::string("Time filter: \"") + key + "\" is missing or not an ISO date-time");
  }
  return *date;
}

// The hit's date as written; none when it has no usable time (such hits are kept).
std::optional<common::LocalDate> hit_date(const Json& hit) {
  const Json* created = common::find_key(hit, "created_at");
  // created_at is used only when truthy; an empty or null created_at falls back to timestamp.
  const Json* time = created != nullptr && common::truthy(*created) ? created : common::find_key(hit, "timestamp");
  if (time == nullptr || !time->is_string()) return std::nullopt;
  std::string text = time->get<std::string>();
  // Every 'Z' becomes "+00:00" so that written_date can read a UTC suffix.
  for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at)) {
    text.replace(at, 1, "+00:00");
  }
  return common::written_date(text);
}

}  // namespace

// Persons are boosted before the time window is applied, and sorting comes last so the boosted
// hits rise. Without persons the boost is skipped, and without a truthy time filter no hit is
// dropped.
Json HybridRetriever::_apply_symbolic_filter(Json results, const Json& query_analysis) {
  require_hit_list(results);

  const std::vector<std::string> query_persons =
      lowered_texts(common::get_array(query_analysis, "persons"), "The query's \"persons\"");
  if (!query_persons.empty()) {
    for (Json& hit : results) {
      const std::size_t count = named_persons(hit, query_persons);
      if (count > 0) hit["hybrid_score"] = hit_score(hit) + PERSON_BOOST * static_cast<double>(count);
    }
  }

  const Json* time_filter = common::find_key(query_analysis, "time_filter");
  if (time_filter != nullptr && common::truthy(*time_filter)) {
    const common::LocalDate start = window_date(*time_filter, "start");
    const common::LocalDate end = window_date(*time_filter, "end");
    Json kept = Json::array();
    for (Json& hit : results) {
      const std::optional<common::LocalDate> date = hit_date(hit);
      // Both window ends are inclusive, and hits without a usable date stay in.
      if (!date || (start <= *date && *date <= end)) kept.push_back(std::move(hit));
    }
    results = std::move(kept);
  }

  sort_by_score(results);
  return results;
}

}  // namespace nurvex::conversation::retrieval
