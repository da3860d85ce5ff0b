// The process-wide vector store: built once, under its lock, even when many threads ask at once.
#include <memory>
#include <mutex>

#include "nurvex/vector_store/local_vector_store.hpp"

namespace nurvex::vector_store {

namespace {

std::shared_ptr<LocalVectorStore> vector_store_singleton;
std::mutex vector_store_lock;

}  // namespace

std::shared_ptr<LocalVectorStore> get_vector_store() {
  std::lock_guard guard(vector_store_lock);
  if (!vector_store_singleton) vector_store_singleton = std::make_shared<LocalVectorStore>();
  return vector_store_singleton;
}

}  // namespace nurvex::vector_store
