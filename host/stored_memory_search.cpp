/*
 * Answers hybrid_search with the memory store's own weighted search instead of scoring the given
 * list; the base store is built on that store's root and embedding client.
 */
#include "host/stored_memory_search.hpp"

#include "common/python.hpp"

namespace nurvex::host {

StoredMemorySearch::StoredMemorySearch(memory_store::LocalMemoryStore& store)
    : LocalVectorStore(store.root_path(), store.embedding_client()), store_(store) {}

Json StoredMemorySearch::hybrid_search(std::string_view agent_id, std::string_view query,
                                       const Json& memories, int top_k, double semantic_weight,
                                       double keyword_weight) {
  // An empty list gives [] without querying the store.
  if (!common::truthy(memories)) return Json::array();
  return store_.weighted_search_memory(agent_id, query, top_k, semantic_weight, keyword_weight);
}

}  // namespace nurvex::host
