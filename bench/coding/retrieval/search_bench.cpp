// Search latency over 10,000 and 100,000 stored chunks made from the Python standard library's
// source files, with the query embedded by a zero-latency fake service on 127.0.0.1.
//   first:    a new retriever (nothing analysed yet) and a query the embedding cache lacks
//   repeated: the same query again on a warm retriever
//   repeated without vectors: the same over an agent that has no vectors.json (every user without
//             an embedding service, since failed embeddings are not stored)
// Run: retrieval_bench [--benchmark_filter=...]; NURVEX_BENCH_PY_DIR overrides the source folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "coding/builder/coding_memory_builder.hpp"
#include "coding/chunking/chunking_engine.hpp"
#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "common/json.hpp"
#include "tests/embedding/fake_embedding_service.hpp"

namespace {

namespace fs = std::filesystem;
using nurvex::common::Json;
using namespace nurvex;

constexpr int DIMENSION = 768;
const char* const AGENT = "bench";
const std::vector<std::string> QUERIES = {
    "how is the socket connection closed",
    "parse the config file sections",
    "line 120",
    "security token validation",
};

std::vector<fs::path> python_sources() {
  const char* dir = std::getenv("NURVEX_BENCH_PY_DIR");
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(
           dir ? dir : "/usr/lib/python3.11", fs::directory_options::skip_permission_denied)) {
    if (entry.is_regular_file() && entry.path().extension() == ".py") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Short decimals keep vectors.json small; the values need not mean anything.
std::vector<double> vector_for(std::mt19937& random) {
  std::uniform_int_distribution<int> step(-64, 64);
  std::vector<double> v(DIMENSION);
  for (double& x : v) x = step(random) / 64.0;
  return v;
}

// A coding root holding `count` chunks, enriched as the memory builder does, each with a vector
// unless `with_vectors` is false.
class Corpus {
 public:
  Corpus(std::size_t count, bool with_vectors)
      : root_(fs::temp_directory_path() / ("retrieval-bench-" + std::to_string(count) +
                                           (with_vectors ? "" : "-novectors"))) {
    fs::remove_all(root_);
    service_.respond_with([](const embedding::testing::RecordedRequest& request, std::size_t) {
      std::mt19937 random(std::hash<std::string>()(request.body));
      auto reply = embedding::testing::json_reply(
          common::dump_json(Json(vector_for(random)), common::JsonStyle::OneLine));
      reply.headers.emplace_back("Connection", "close");
      return reply;
    });
    client_ = std::make_shared<embedding::RemoteEmbeddingClient>(
        embedding::ClientSettings{.api_url = service_.url("/embed"), .dimension = DIMENSION});
    store_ = std::make_unique<coding::store::CodingContextStore>(root_.string());
    vectors_ = std::make_unique<coding::vectors::CodingVectorStore>(root_.string(), client_);

    const auto chunker = coding::chunking::ChunkingEngine::get_chunker("python");
    const std::vector<fs::path> sources = python_sources();
    Json contexts = Json::array();
    std::vector<std::pair<std::string, std::vector<double>>> vectors;
    std::mt19937 random(42);
    std::size_t stored = 0;
    for (int round = 0; stored < count; ++round) {
      for (const fs::path& source : sources) {
        if (stored >= count) break;
        std::ifstream in(source, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string path = (round == 0 ? source : fs::path("copy" + std::to_string(round)) / source.relative_path()).string();
        Json chunks = Json::array();
        try {
          for (const auto& chunk : chunker->chunk_file(text.str(), path)) {
            if (stored >= count) break;
            Json record = chunk.to_dict();
            if (!record.contains("summary") || record["summary"].get<std::string>().empty()) {
              record["summary"] = "Code unit: " + record.value("name", std::string());
            }
            coding::builder::CodingMemoryBuilder::_enrich_keywords(record);
            // Chunks of copied files get their own ids, as distinct content would.
            const std::string hash_id = record.value("hash_id", std::string()) + "-" + std::to_string(round);
            record["hash_id"] = hash_id;
            vectors.emplace_back(hash_id, vector_for(random));
            chunks.push_back(std::move(record));
            ++stored;
          }
        } catch (const std::exception&) {
          continue;  // a file the chunker refuses is simply left out
        }
        contexts.push_back({{"file_path", path}, {"language", "python"}, {"chunks", std::move(chunks)}});
      }
    }
    store_->_save_agent_data(AGENT, "file_contexts", contexts);
    if (with_vectors) vectors_->add_vectors_raw(AGENT, std::move(vectors));
  }
  ~Corpus() {
    if (!std::getenv("NURVEX_BENCH_KEEP")) fs::remove_all(root_);
  }

  coding::store::CodingContextStore& store() { return *store_; }
  std::unique_ptr<coding::retrieval::CodingHybridRetriever> retriever() {
    return std::make_unique<coding::retrieval::CodingHybridRetriever>(*store_, *vectors_);
  }

 private:
  fs::path root_;
  embedding::testing::FakeEmbeddingService service_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> client_;
  std::unique_ptr<coding::store::CodingContextStore> store_;
  std::unique_ptr<coding::vectors::CodingVectorStore> vectors_;
};

// One corpus in memory at a time.
Corpus& corpus(std::size_t count, bool with_vectors = true) {
  static std::unique_ptr<Corpus> current;
  static std::pair<std::size_t, bool> current_kind;
  if (!current || current_kind != std::pair{count, with_vectors}) {
    current.reset();
    current = std::make_unique<Corpus>(count, with_vectors);
    current_kind = {count, with_vectors};
  }
  return *current;
}

void BM_FirstQuery(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  const std::string& query = QUERIES[static_cast<std::size_t>(state.range(1))];
  int round = 0;
  for (auto _ : state) {
    auto retriever = c.retriever();
    // A new text each time, so the embedding cache misses too.
    const Json result = retriever->search(AGENT, query + " " + std::to_string(++round) + "x");
    benchmark::DoNotOptimize(result);
  }
}

// range(2): 0 for an agent without vectors.
void BM_RepeatedQuery(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)), state.range(2) != 0);
  const std::string& query = QUERIES[static_cast<std::size_t>(state.range(1))];
  auto retriever = c.retriever();
  retriever->search(AGENT, query);
  std::size_t hits = 0;
  for (auto _ : state) {
    const Json result = retriever->search(AGENT, query);
    hits = result.at("count").get<std::size_t>();
    benchmark::DoNotOptimize(result);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// The part of every search that reads the agent's stored file contexts.
void BM_LoadFileContexts(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto contexts = c.store().load_agent_snapshot(AGENT, "file_contexts");
    benchmark::DoNotOptimize(contexts);
  }
}

}  // namespace

// Registered size by size, so each corpus is built once.
int main(int argc, char** argv) {
  for (const long count : {10000L, 100000L}) {
    for (long q = 0; q < static_cast<long>(QUERIES.size()); ++q) {
      benchmark::RegisterBenchmark("BM_FirstQuery", BM_FirstQuery)
          ->Args({count, q})->Unit(benchmark::kMillisecond)->Iterations(3);
    }
    for (long q = 0; q < static_cast<long>(QUERIES.size()); ++q) {
      benchmark::RegisterBenchmark("BM_RepeatedQuery", BM_RepeatedQuery)
          ->Args({count, q, 1})->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("BM_LoadFileContexts", BM_LoadFileContexts)
        ->Arg(count)->Unit(benchmark::kMillisecond)->MinTime(1.0);
  }
  for (long q = 0; q < static_cast<long>(QUERIES.size()); ++q) {
    benchmark::RegisterBenchmark("BM_RepeatedQuery", BM_RepeatedQuery)
        ->Args({10000, q, 0})->Unit(benchmark::kMillisecond)->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
