// Batch embedding throughput against a loopback fake service that answers after 5 ms:
// with 10 workers the batch should approach 10 x 200 texts per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"

namespace {

using namespace nurvex::embedding;

void BM_EmbedBatchOf1000(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  nurvex::common::set_log_sink([](auto, auto, auto) {});  // keep the batch lines out of the report
  testing::FakeEmbeddingService service(false, 64);
  service.respond_with([](const testing::RecordedRequest&, std::size_t) {
    testing::Reply reply = testing::unit_vector_reply(768);
    reply.delay = std::chrono::milliseconds(5);
    return reply;
  });
  RemoteEmbeddingClient client(
      {.api_url = service.url("/embed"), .dimension = 768, .cache_embeddings = false});
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("def function_" + std::to_string(i) + "(): pass");

  for (auto _ : state) {
    benchmark::DoNotOptimize(client.embed_batch(texts, workers));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
  nurvex::common::set_log_sink({});
}
BENCHMARK(BM_EmbedBatchOf1000)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
