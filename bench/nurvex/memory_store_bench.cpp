// The conversation memory store at 10,000 memories: adding them one by one (without and with
// vectors, the latter through a loopback embedding service of 768-dimensional vectors), then
// keyword and hybrid searches over them. Each add is its own durable transaction.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"
#include "tests/nurvex/word_embedding_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nurvex::memory_store::Json;
using nurvex::memory_store::LocalMemoryStore;
using nurvex::tests::nurvex_support::WordEmbeddingService;
using nurvex::tests::support::TempDir;

// Each add benchmark writes this many memories into a fresh store, and the search store is filled
// with the same texts.
constexpr int MEMORIES = 10000;
constexpr int WORDS_PER_MEMORY = 12;
constexpr int VOCABULARY = 3000;

std::string word(int n) { return "w" + std::to_string(n); }

std::vector<std::string> make_texts(int count, int words, unsigned seed) {
  std::mt19937 random(seed);
  // Zipf-like: low word numbers are common, as in speech.
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      // The product of two uniform draws in [0, 1) leans toward 0, so low word numbers come up
      // most often. For example, draws of 0.5 and 0.2 give 3000 × 0.1 = 300, which is "w300". The
      // index always falls between 0 and 2999.
      text += word(static_cast<int>(VOCABULARY * uniform(random) * uniform(random)));
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

const std::vector<std::string>& memory_texts() {
  // The seeds are fixed, so every run gets the same texts; memories and queries use different
  // seeds.
  static const auto texts = make_texts(MEMORIES, WORDS_PER_MEMORY, 7);
  return texts;
}
const std::vector<std::string>& query_texts() {
  static const auto texts = make_texts(200, 4, 11);
  return texts;
}

WordEmbeddingService& service() {
  // This one static service is shared by every benchmark here, so the add-with-vectors runs and
  // the search store use the same 768-dimensional service.
  static WordEmbeddingService instance(768);
  return instance;
}

void add_all(benchmark::State& state, bool vectors) {
  for (auto _ : state) {
    // Creating the folder and opening the store fall outside the timed span, so only the adds
    // themselves are measured.
    state.PauseTiming();
    auto root = std::make_unique<TempDir>("memstore-bench");
    auto store = std::make_unique<LocalMemoryStore>(root->path().string(), vectors,
                                                    vectors ? service().client() : nullptr);
    state.ResumeTiming();
    for (const auto& text : memory_texts()) {
      store->add_memory("agent", {.content = text, .topic = "bench"});
    }
    state.PauseTiming();
    // The store is destroyed before its folder is removed, and that teardown is also kept out of
    // the timing.
    store.reset();
    root.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * MEMORIES);
  // Seconds per add (printed with an SI prefix: 250u is 0.25 ms).
  state.counters["per_add"] =
      benchmark::Counter(static_cast<double>(state.iterations() * MEMORIES),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Add10000(benchmark::State& state) { add_all(state, false); }
void BM_Add10000WithVectors(benchmark::State& state) { add_all(state, true); }

// A store holding the 10,000 memories with their vectors, filled once by an import.
LocalMemoryStore& search_store() {
  // Both statics are built on the first call. run_searches makes that call before its timing loop,
  // so the import is never counted as search time.
  static TempDir root("memstore-bench-search");
  static auto store = [] {
    auto filled = std::make_unique<LocalMemoryStore>(root.path().string(), true,
                                                     service().client());
    Json memories = Json::array();
    for (const auto& text : memory_texts()) memories.push_back({{"content", text}});
    filled->import_memories("agent", {{"memories", memories}});
    return filled;
  }();
  return *store;
}

template <typename Search>
void run_searches(benchmark::State& state, Search search) {
  auto& store = search_store();
  std::size_t next = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    // The queries are taken round-robin, so after 200 searches the same queries repeat.
    const auto& query = query_texts()[next++ % query_texts().size()];
    hits += search(store, query).size();
  }
  // This reports the mean number of results returned per search over all iterations.
  state.counters["hits_per_search"] =
      static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_KeywordSearch(benchmark::State& state) {
  run_searches(state, [](LocalMemoryStore& store, const std::string& query) {
    return store.search_memory("agent", query, 5);
  });
}

void BM_HybridSearch(benchmark::State& state) {
  run_searches(state, [](LocalMemoryStore& store, const std::string& query) {
    return store.hybrid_search_memory("agent", query, 5);
  });
}

}  // namespace

// Each iteration fills a whole fresh store of 10,000 memories, so one iteration per add benchmark
// is enough.
BENCHMARK(BM_Add10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Add10000WithVectors)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KeywordSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HybridSearch)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
