#pragma once
// LocalAPI: store an agent's memories and find them again, through the conversation memory store
// on one data root. Keyword search only (no embedding service is needed): a memory is a hit when
// it holds one of the query's words (keyword_query.hpp), best first.
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"

namespace nurvex::api {

using Json = common::Json;

class LocalAPI {
 public:
  // Creates the data root and its database when absent.
  explicit LocalAPI(std::string root_path = memory_store::DEFAULT_ROOT_PATH);

  // Stores each memory of the list (objects with the memory store's fields: "content",
  // "lossless_restatement", "memory_type", "keywords", "persons", "entities", "topic",
  // "importance", "metadata"; other keys are ignored) and gives {"status": "OK", "count": n,
  // "ids": [new ids in list order]}. Every memory is checked before the first is stored, so a
  // bad one (not an object, a field of the wrong type) stores nothing: InvalidInputError.
  Json add_memory(std::string_view agent_id, const Json& memories);

  // {"query", "count": number of hits, "results": memory records with "score", best first}.
  Json search_memory(std::string_view agent_id, std::string_view query,
                     int top_k = memory_store::DEFAULT_TOP_K);

 private:
  memory_store::LocalMemoryStore store_;
};

}  // namespace nurvex::api
