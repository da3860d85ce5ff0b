// Storing 1,000 vectors of 768 dimensions for one agent: one add_vector_raw per vector (a full
// rewrite of vectors.json each time) against one add_vectors_raw (a single write).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "coding/vectors/coding_vector_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nurvex::coding::vectors::CodingVectorStore;
using nurvex::coding::vectors::VectorList;
using nurvex::tests::support::TempDir;

// One run stores 1000 x 768 = 768,000 doubles.
constexpr int kVectors = 1000;
constexpr int kDimension = 768;

// The fixed seed makes every call return the same standard-normal values, keyed hash-0 to
// hash-999.
std::vector<std::pair<std::string, VectorList>> make_vectors() {
  std::mt19937_64 random(42);
  std::normal_distribution<double> normal;
  std::vector<std::pair<std::string, VectorList>> vectors;
  for (int i = 0; i < kVectors; ++i) {
    VectorList vector(kDimension);
    for (double& value : vector) value = normal(random);
    vectors.emplace_back("hash-" + std::to_string(i), std::move(vector));
  }
  return vectors;
}

// The store needs an embedding client when it is built. Both benchmarks only add vectors they
// already hold, and the client's cache is off.
std::shared_ptr<nurvex::embedding::RemoteEmbeddingClient> idle_client() {
  nurvex::embedding::ClientSettings settings;
  settings.api_url = "http://127.0.0.1:1/embed";  // never called here
  settings.cache_embeddings = false;
  return std::make_shared<nurvex::embedding::RemoteEmbeddingClient>(std::move(settings));
}

// The store is built and destroyed inside the timed block, so its construction and destruction are
// measured along with the 1000 single adds. Only the folder's removal is paused.
void BM_AddOneByOne(benchmark::State& state) {
  const auto vectors = make_vectors();
  const auto client = idle_client();
  for (auto _ : state) {
    state.PauseTiming();
    auto root = std::make_unique<TempDir>("mirrane-bench");
    state.ResumeTiming();
    {
      CodingVectorStore store(root->path().string(), client);
      for (const auto& [hash_id, vector] : vectors) store.add_vector_raw("agent", hash_id, vector);
    }
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  // Reports vectors stored per second.
  state.SetItemsProcessed(state.iterations() * kVectors);
}

void BM_AddBatch(benchmark::State& state) {
  const auto vectors = make_vectors();
  const auto client = idle_client();
  for (auto _ : state) {
    state.PauseTiming();
    auto root = std::make_unique<TempDir>("mirrane-bench");
    // The batch is copied with timing paused, so the timed part does not include copying 768,000
    // doubles. Each iteration gets its own copy because add_vectors_raw takes the batch by move.
    auto batch = vectors;
    state.ResumeTiming();
    {
      CodingVectorStore store(root->path().string(), client);
      store.add_vectors_raw("agent", std::move(batch));
    }
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kVectors);
}

// The one-by-one case is held to a single iteration. The batch case is left to the library's own
// iteration count.
BENCHMARK(BM_AddOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddBatch)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered in this file.
BENCHMARK_MAIN();
