// Storing N files into one agent: every store rewrites the agent's whole file_contexts.json and
// the symbol index, so the time per stored file grows with N. "per_file" shows that growth.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "coding/store/coding_context_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nurvex::coding::store::CodingContextStore;
using nurvex::common::Json;
using nurvex::tests::support::TempDir;

Json file_chunks(int file) {
  Json chunks = Json::array();
  for (int c = 0; c < 5; ++c) {
    const std::string name = "func_" + std::to_string(file) + "_" + std::to_string(c);
    chunks.push_back(Json{{"hash_id", "h" + std::to_string(file * 10 + c)},
                          {"content", "line:" + std::to_string(c * 10 + 1) + " def " + name +
                                          "(a, b): line:" + std::to_string(c * 10 + 2) +
                                          "     return helper(a) + b"},
                          {"type", "function"},
                          {"name", name},
                          {"start_line", c * 10 + 1},
                          {"end_line", c * 10 + 2},
                          {"token_count", 20},
                          {"keywords", Json::array({name, "helper", "return"})}});
  }
  return chunks;
}

// Times only the `files` store_file_chunks calls into one agent, "bench". The temporary folder and
// the store are made and destroyed with timing paused, so each run starts from an empty store.
void BM_StoreFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>("nurvex_store_bench");
    auto store = std::make_unique<CodingContextStore>(dir->path().string());
    state.ResumeTiming();
    for (int f = 0; f < files; ++f) {
      store->store_file_chunks("bench", "src/pkg/module_" + std::to_string(f) + ".py",
                              file_chunks(f), "python");
    }
    state.PauseTiming();
    // The store is destroyed before the TempDir that holds its files is removed.
    store.reset();
    dir.reset();
    state.ResumeTiming();
  }
  // Iteration-invariant rate gives files*iterations/seconds and kInvert turns it into seconds per
  // file: 1000 files in 2 s reads 2 ms.
  state.counters["per_file"] = benchmark::Counter(
      files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Each Arg runs once in wall time, which counts the time spent waiting on file writes.
BENCHMARK(BM_StoreFiles)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
