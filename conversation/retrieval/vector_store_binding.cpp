#include "conversation/retrieval/vector_store_binding.hpp"

#include "common/errors.hpp"

namespace nurvex::conversation::retrieval {

// Placeholder until the conversation vector store is available.
std::shared_ptr<MemorySearch> process_vector_store() {
  throw Error("No conversation vector store");
}

}  // namespace nurvex::conversation::retrieval
