#pragma once
// The process's conversation vector store, seen through the searches the re-ranker needs.
#include <memory>

#include "conversation/retrieval/memory_search.hpp"

namespace nurvex::conversation::retrieval {

// Wraps get_vector_store(): called once per retriever built without a store of its own.
std::shared_ptr<MemorySearch> process_vector_store();

}  // namespace nurvex::conversation::retrieval
