/*
 * Reads the memory-hit fields the re-ranker needs and sorts hit lists by score. Each reader checks
 * that its hit is a JSON object and throws InvalidInputError otherwise, so callers need not call
 * require_hit first.
 */
#include "conversation/retrieval/hit_fields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/errors.hpp"

namespace nurvex::conversation::retrieval {

using common::Json;

const Json& require_hit(const Json& hit) {
  if (!hit.is_object()) throw InvalidInputError("A memory hit is not a map: " + hit.dump());
  return hit;
}

Json& require_hit_list(Json& hits) {
  if (!hits.is_array()) throw InvalidInputError("A list of memory hits is not a list: " + hits.dump());
  for (const Json& hit : hits) require_hit(hit);
  return hits;
}

double hit_score(const Json& hit) {
  const auto found = require_hit(hit).find("hybrid_score");
  if (found == hit.end()) return 0.0;
  if (found->is_boolean()) return found->get<bool>() ? 1.0 : 0.0;
  if (!found->is_number()) throw InvalidInputError("A hit's \"hybrid_score\" is not a number");
  return found->get<double>();
}

const Json& hit_persons(const Json& hit) {
  const auto found = require_hit(hit).find("persons");
  // A function-local static, so the reference returned for a hit without persons outlives the
  // call.
  static const Json NO_ITEMS = Json::array();
  if (found == hit.end()) return NO_ITEMS;
  if (!found->is_array()) throw InvalidInputError("A hit's \"persons\" is not a list");
  return *found;
}

void sort_by_score(Json& hits) {
  // Precondition: hits is an array, as require_hit_list checks.
  auto& items = hits.get_ref<Json::array_t&>();
  // Scores are read once; NaN sorts last so that the order stays well defined.
  std::vector<std::pair<double, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double score = hit_score(items[i]);
    // Each score is kept with its index so every hit is moved once into its new place. The stable
    // sort keeps equal scores, such as two 0.5 hits, in input order.
    keys.emplace_back(std::isnan(score) ? -std::numeric_limits<double>::infinity() : score, i);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json::array_t sorted;
  sorted.reserve(items.size());
  // Hits are moved, not copied, and items is replaced as a whole.
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

}  // namespace nurvex::conversation::retrieval
