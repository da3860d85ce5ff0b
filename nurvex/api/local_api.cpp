/*
 * Both calls hand their work to the memory store on the data root: add_memory checks every memory
 * first, then stores them in list order and gathers their ids, while search_memory wraps the
 * store's hits with the query and their count.
 */
#include "nurvex/api/local_api.hpp"

#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "nurvex/memory_store/records.hpp"

namespace nurvex::api {

LocalAPI::LocalAPI(std::string root_path) : store_(std::move(root_path)) {}

Json LocalAPI::add_memory(std::string_view agent_id, const Json& memories) {
  if (!memories.is_array()) throw InvalidInputError("memories must be a list");
  std::vector<memory_store::MemoryFields> checked;
  checked.reserve(memories.size());
  for (const auto& memory : memories) {
    if (!memory.is_object()) throw InvalidInputError("each memory must be an object");
    auto fields = memory_store::memory_fields_from_json(memory);
    // The record built here is thrown away: building it only checks the field types before
    // anything is stored.
    memory_store::make_memory_record(fields, "", "");  // throws for a field of the wrong type
    checked.push_back(std::move(fields));
  }
  Json ids = Json::array();
  for (const auto& fields : checked) ids.push_back(store_.add_memory(agent_id, fields));
  Json result = Json::object();
  result["status"] = "OK";
  // The count is read before the ids are moved out below.
  result["count"] = ids.size();
  result["ids"] = std::move(ids);
  return result;
}

Json LocalAPI::search_memory(std::string_view agent_id, std::string_view query, int top_k) {
  Json hits = store_.search_memory(agent_id, query, top_k);
  Json result = Json::object();
  result["query"] = std::string(query);
  result["count"] = hits.size();
  result["results"] = std::move(hits);
  return result;
}

}  // namespace nurvex::api
