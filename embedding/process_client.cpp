// The process-wide client: built once, under its lock, even when many threads ask at once.
#include <memory>
#include <mutex>

#include "embedding/remote_embedding_client.hpp"

namespace nurvex::embedding {

namespace {

// Every read of the slot takes the lock too: the accessor is called a handful of times per
// process, and a plain mutex is what every checker understands.
std::shared_ptr<RemoteEmbeddingClient> embedding_client_singleton;
std::mutex embedding_client_lock;

}  // namespace

std::shared_ptr<RemoteEmbeddingClient> get_embedding_client(
    const std::optional<std::string>& cache_path) {
  std::lock_guard<std::mutex> guard(embedding_client_lock);
  if (!embedding_client_singleton) {
    ClientSettings settings;
    settings.cache_path = cache_path;
    embedding_client_singleton = std::make_shared<RemoteEmbeddingClient>(std::move(settings));
  }
  return embedding_client_singleton;
}

void reset_embedding_client() {
  std::lock_guard<std::mutex> guard(embedding_client_lock);
  embedding_client_singleton.reset();
}

Vector get_embedding(const std::string& text,
                     const std::shared_ptr<RemoteEmbeddingClient>& client) {
  return (client ? client : get_embedding_client())->embed(text);
}

VectorBatch get_embeddings(const std::vector<std::string>& texts,
                           const std::shared_ptr<RemoteEmbeddingClient>& client) {
  return (client ? client : get_embedding_client())->embed_batch(texts);
}

}  // namespace nurvex::embedding
