// Code search, timed, with its optional call chain and purpose groups.
#include <chrono>

#include "coding/api/coding_api.hpp"
#include "coding/api/record_fields.hpp"
#include "coding/api/search_views.hpp"

namespace nurvex::coding::api {

Json CodingAPI::search_codebase(std::string_view agent_id, std::string_view query, long long top_k,
                                const std::optional<PathList>& file_paths, bool trace_calls,
                                const std::optional<std::string>& group_by) {
  std::lock_guard guard(lock_);
  const auto before = std::chrono::steady_clock::now();
  Json result = retriever_.search(agent_id, query, top_k, 0.55, file_paths);
  const auto after = std::chrono::steady_clock::now();
  // Only the retriever call is timed; the views built below are not counted.
  _record_perf("search", std::chrono::duration<double, std::milli>(after - before).count());

  // Both views are built before either is added: adding a key moves the hits.
  std::optional<Json> chain;
  std::optional<Json> groups;
  // hits refers into result, which is why the views are built before any key is added.
  const Json& hits = detail::list_member(result, "results");
  if (trace_calls) chain = detail::call_chain(hits);
  // Only the group_by value "semantic_purpose" triggers grouping; any other value is ignored.
  if (group_by && *group_by == "semantic_purpose") groups = detail::purpose_groups(hits);
  if (chain) result["call_chain"] = std::move(*chain);
  if (groups) result["grouped_results"] = std::move(*groups);
  return result;
}

Json CodingAPI::get_mem(std::string_view agent_id, std::string_view query, long long top_k,
                        const std::optional<PathList>& file_paths) {
  // get_mem searches with the default trace and grouping settings.
  return search_codebase(agent_id, query, top_k, file_paths);
}

}  // namespace nurvex::coding::api
