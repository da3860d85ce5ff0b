// Uses the embedding module in several ways; its standard error must carry the module's
// start-up line exactly once.
#include "embedding/plain_vector.hpp"
#include "embedding/remote_embedding_client.hpp"

int main() {
  using namespace nurvex::embedding;
  const auto a = create_vector(std::vector<double>{3, 4});
  const auto b = zeros_vector(2);
  (void)vector_dot(a, b);
  (void)vector_norm(a);
  RemoteEmbeddingClient first({.api_url = "http://127.0.0.1:9/embed"});
  RemoteEmbeddingClient second({.api_url = "http://127.0.0.1:9/embed"});
  return 0;
}
