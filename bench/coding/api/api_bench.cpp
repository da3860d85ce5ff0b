// The coding facade on a 2,000-line Python file (400 functions, 800 chunks), against a loopback
// embedding service that answers after a set latency (Arg, in milliseconds: 0, or 20 as a
// remote service might take):
// - index_file into a fresh agent: every chunk is embedded;
// - index_file of the stored, unchanged file: every vector is reused;
// - delta_update of the stored, unchanged file: nothing is embedded;
// - delta_update after a one-line change: the two chunks holding that line are embedded.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "coding/api/coding_api.hpp"
#include "common/files.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nurvex::coding::api::CodingAPI;
namespace testing = nurvex::embedding::testing;

std::atomic<int> g_latency_ms{0};

std::string source_text(int changed_function = -1) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    const int factor = i == changed_function ? 1000 + i : i;
    text += "def unit_" + std::to_string(i) + "(value):\n    total = value * " +
            std::to_string(factor) + "\n    total += len(str(value))\n    return total\n\n";
  }
  return text;
}

struct Setup {
  nurvex::tests::support::TempDir dir{"quendra-bench"};
  testing::FakeEmbeddingService service;
  std::unique_ptr<CodingAPI> api;
  std::string path;

  Setup() {
    service.respond_with([](const testing::RecordedRequest&, std::size_t) {
      auto reply = testing::json_reply("[1.0, 0.0, 0.0]");
      reply.delay = std::chrono::milliseconds(g_latency_ms.load());
      return reply;
    });
    setenv("REMOTE_EMBEDDING_URL", service.url("/embed").c_str(), 1);
    nurvex::embedding::reset_embedding_client();
    api = std::make_unique<CodingAPI>((dir.path() / "root").string());
    path = (dir.path() / "big.py").string();
    nurvex::common::write_file_atomic(path, source_text());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_IndexFileFreshAgent(benchmark::State& state) {
  g_latency_ms = static_cast<int>(state.range(0));
  // The process-wide client caches embeddings: a new one per run keeps every text uncached.
  int agent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    nurvex::embedding::reset_embedding_client();
    auto api = std::make_unique<CodingAPI>((setup().dir.path() / ("fresh" + std::to_string(agent))).string());
    state.ResumeTiming();
    benchmark::DoNotOptimize(api->index_file("a", setup().path));
    state.PauseTiming();
    api.reset();
    ++agent;
    state.ResumeTiming();
  }
  g_latency_ms = 0;
}
BENCHMARK(BM_IndexFileFreshAgent)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexFileUnchanged(benchmark::State& state) {
  setup().api->index_file("again", setup().path);
  for (auto _ : state) benchmark::DoNotOptimize(setup().api->index_file("again", setup().path));
}
BENCHMARK(BM_IndexFileUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeltaUpdateUnchanged(benchmark::State& state) {
  setup().api->index_file("delta", setup().path);
  for (auto _ : state) benchmark::DoNotOptimize(setup().api->delta_update("delta", setup().path));
}
BENCHMARK(BM_DeltaUpdateUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeltaUpdateOneLineChanged(benchmark::State& state) {
  g_latency_ms = static_cast<int>(state.range(0));
  const std::string versions[2] = {source_text(), source_text(7)};
  setup().api->index_file("changed", setup().path);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    nurvex::common::write_file_atomic(setup().path, versions[++n % 2]);
    state.ResumeTiming();
    benchmark::DoNotOptimize(setup().api->delta_update("changed", setup().path));
  }
  nurvex::common::write_file_atomic(setup().path, versions[0]);
  g_latency_ms = 0;
}
BENCHMARK(BM_DeltaUpdateOneLineChanged)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
