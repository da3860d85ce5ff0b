// The `retrieve` tool of `nurvex serve` over an agent holding 1,000 to 20,000 memories, without
// vectors and with 768-dimensional ones from a loopback embedding service: what one call costs
// as the agent's memory grows. The stores are filled once per size by an import; the first call
// on each (which loads the agent's vectors into memory) is reported apart, as first_call_ms.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "conversation/context/context_manager.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"
#include "host/conversation_tools.hpp"
#include "tests/nurvex/word_embedding_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nurvex::common::Json;
using nurvex::conversation::context::ContextManager;
using nurvex::conversation::retrieval::HybridRetriever;
using nurvex::mcp::server::fastmcp::Context;
using nurvex::mcp::server::fastmcp::FastMCP;
using nurvex::memory_store::LocalMemoryStore;
using nurvex::tests::nurvex_support::WordEmbeddingService;
using nurvex::tests::support::TempDir;

constexpr int VOCABULARY = 3000;
constexpr std::array<const char*, 8> PERSONS = {"Ann", "Bob", "Chen", "Dara",
                                                "Eli", "Fay", "Gus",  "Hana"};

// Zipf-like word numbers: low ones are common, as in speech.
class Words {
 public:
  explicit Words(unsigned seed) : random_(seed) {}
  std::string next() {
    return "w" +
           std::to_string(static_cast<int>(VOCABULARY * uniform_(random_) * uniform_(random_)));
  }
  const char* person() { return PERSONS[random_() % PERSONS.size()]; }

 private:
  std::mt19937 random_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

Json memories(int count) {
  Words words(7);
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    const std::string person = words.person();
    std::string text = person + " said that the " + words.next();
    for (int w = 0; w < 10; ++w) text += ' ' + words.next();
    list.push_back({{"lossless_restatement", text},
                    {"content", text},
                    {"persons", {person}},
                    {"keywords", {words.next(), words.next()}},
                    {"topic", words.next()}});
  }
  return list;
}

std::vector<std::string> queries() {
  Words words(11);
  std::vector<std::string> list;
  for (int i = 0; i < 200; ++i) {
    list.push_back("What did " + std::string(words.person()) + " say about the " + words.next() +
                   " and " + words.next() + "?");
  }
  return list;
}

WordEmbeddingService& service() {
  static WordEmbeddingService instance(768);
  return instance;
}

// One server with its conversation tools over a store of `count` memories.
struct Server {
  TempDir root{"retrieve-bench"};
  std::shared_ptr<ContextManager> manager;
  nurvex::host::ConversationServices services;
  FastMCP server{"drellwick"};

  Server(int count, bool vectors) {
    const std::string data = (root.path() / "data").string();
    manager = std::make_shared<ContextManager>(
        std::make_unique<LocalMemoryStore>(data, vectors, vectors ? service().client() : nullptr));
    manager->store().import_memories("agent", {{"memories", memories(count)}});
    const auto retriever = std::make_shared<HybridRetriever>(
        std::make_shared<nurvex::vector_store::LocalVectorStore>(data, service().client()));
    services = {manager, retriever};
    nurvex::host::add_conversation_tools(
        server, [this]() -> nurvex::host::ConversationServices& { return services; }, "agent");
    // The first call loads the agent's vectors into memory; the others find them there.
    const auto start = std::chrono::steady_clock::now();
    Context context;
    server.call_tool("retrieve", {{"query", "first call"}}, context);
    first_call_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  double first_call_ms = 0.0;
};

Server& server(int count, bool vectors) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Server>> servers;
  auto& slot = servers[{count, vectors}];
  if (!slot) slot = std::make_unique<Server>(count, vectors);
  return *slot;
}

void run_retrieve(benchmark::State& state, bool vectors) {
  Server& target = server(static_cast<int>(state.range(0)), vectors);
  static const std::vector<std::string> texts = queries();
  std::size_t next = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    Context context;
    const auto result =
        target.server.call_tool("retrieve", {{"query", texts[next++ % texts.size()]}}, context);
    if (result.is_error) state.SkipWithError(result.content.at(0).text.c_str());
    hits += (*result.structured_content)["result"].size();
  }
  state.counters["memories"] = static_cast<double>(state.range(0));
  state.counters["first_call_ms"] = target.first_call_ms;
  state.counters["hits_per_call"] =
      static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_Retrieve(benchmark::State& state) { run_retrieve(state, false); }
void BM_RetrieveWithVectors(benchmark::State& state) { run_retrieve(state, true); }

// For comparison: the re-ranker given the whole list of the agent's memories, which the
// list-scoring vector store indexes anew for every search (keyword scores only).
void BM_RerankWholeList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Server& target = server(count, false);
  const Json all = target.manager->store().list_memories("agent", {.limit = count});
  const HybridRetriever retriever(std::make_shared<nurvex::vector_store::LocalVectorStore>(
      target.manager->store().root_path(), service().client()));
  static const std::vector<std::string> texts = queries();
  service().set_failing(true);  // no semantic side: the list form would embed every memory
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(retriever.retrieve("agent", texts[next++ % texts.size()], all));
  }
  service().set_failing(false);
  state.counters["memories"] = static_cast<double>(count);
}

}  // namespace

BENCHMARK(BM_Retrieve)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetrieveWithVectors)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RerankWholeList)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
