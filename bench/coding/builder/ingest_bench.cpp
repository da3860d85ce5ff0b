// Ingestion of the chunks of the standard library's largest Python files (chunks per second,
// with the time of each stage of an ingestion measured on its own), one by one and in one write
// batch; 100,000 chunks in one write batch; and one 5 MB chunk on a single line. The embedding
// service is a loopback fake that answers at once.
// The corpus folder is /usr/lib/python3.11, or the folder named by NURVEX_BENCH_PYTHON_DIR;
// NURVEX_BENCH_FILES changes the number of files (157).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "coding/builder/coding_memory_builder.hpp"
#include "coding/chunking/chunking_engine.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/write_batch.hpp"
#include "common/python.hpp"
#include "fake_embedding_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace builder = nurvex::coding::builder;
namespace chunking = nurvex::coding::chunking;
using nurvex::common::Json;
using Clock = std::chrono::steady_clock;

constexpr long long DIMENSION = 768;

struct SourceFile {
  std::string path;
  Json chunks;  // chunk dictionaries as the coding API hands them over
};

struct Corpus {
  std::vector<SourceFile> files;
  std::int64_t chunk_count = 0;
};

// Chunk dictionaries of one file, with the summary the coding API gives chunks that have none.
Json chunk_dicts(const std::string& text, const std::string& path, std::string_view language) {
  Json chunks = Json::array();
  const auto chunker = chunking::ChunkingEngine::get_chunker(language);
  for (const auto& chunk : chunker->chunk_file(text, path)) {
    Json dict = chunk.to_dict();
    if (!nurvex::common::truthy(nurvex::common::get_string(dict, "summary"))) {
      dict["summary"] = "Code unit: " + nurvex::common::get_string(dict, "name");
    }
    chunks.push_back(std::move(dict));
  }
  return chunks;
}

const Corpus& corpus() {
  static const Corpus loaded = [] {
    Corpus c;
    const char* dir = std::getenv("NURVEX_BENCH_PYTHON_DIR");
    const fs::path root = dir && *dir ? dir : "/usr/lib/python3.11";
    const char* count_text = std::getenv("NURVEX_BENCH_FILES");
    const std::size_t wanted = count_text && *count_text ? std::stoul(count_text) : 157;
    if (!fs::is_directory(root)) return c;
    std::vector<std::pair<std::uintmax_t, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().string().find("-packages/") != std::string::npos) continue;
      if (entry.is_regular_file() && entry.path().extension() == ".py") {
        files.emplace_back(entry.file_size(), entry.path());
      }
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    files.resize(std::min(files.size(), wanted));
    for (const auto& [size, path] : files) {
      const std::string text = nurvex::common::read_file_bytes(path);
      SourceFile file{path.string(), chunk_dicts(text, path.string(), "python")};
      c.chunk_count += static_cast<std::int64_t>(file.chunks.size());
      c.files.push_back(std::move(file));
    }
    return c;
  }();
  return loaded;
}

// A fresh coding root with its stores, a builder and a fake service.
class Bench {
 public:
  Bench() {
    const std::string reply = nurvex::embedding::testing::unit_vector_reply(DIMENSION).body;
    service_.respond_with([reply](const auto&, std::size_t) {
      return nurvex::embedding::testing::json_reply(reply);
    });
    client_ = std::make_shared<nurvex::embedding::RemoteEmbeddingClient>(
        nurvex::embedding::ClientSettings{.api_url = service_.url("/embed"),
                                          .api_key = "",
                                          .dimension = DIMENSION,
                                          .cache_embeddings = false});
    const std::string root = (dir_.path() / "root").string();
    store_ = std::make_unique<nurvex::coding::store::CodingContextStore>(root);
    vectors_ = std::make_unique<nurvex::coding::vectors::CodingVectorStore>(root, client_);
    builder_ = std::make_unique<builder::CodingMemoryBuilder>(*store_, *vectors_);
  }
  ~Bench() {
    builder_.reset();
    vectors_.reset();
    store_.reset();
  }

  builder::CodingMemoryBuilder& builder() { return *builder_; }
  // Everything a write batch of an ingestion spans.
  std::vector<nurvex::common::BatchWriter*> writers() {
    return {store_.get(), vectors_.get(), client_.get()};
  }
  nurvex::coding::store::CodingContextStore& store() { return *store_; }
  nurvex::coding::vectors::CodingVectorStore& vectors() { return *vectors_; }
  nurvex::embedding::RemoteEmbeddingClient& client() { return *client_; }

 private:
  nurvex::tests::support::TempDir dir_{"hestrel-bench"};
  nurvex::embedding::testing::FakeEmbeddingService service_{false, 16};
  std::shared_ptr<nurvex::embedding::RemoteEmbeddingClient> client_;
  std::unique_ptr<nurvex::coding::store::CodingContextStore> store_;
  std::unique_ptr<nurvex::coding::vectors::CodingVectorStore> vectors_;
  std::unique_ptr<builder::CodingMemoryBuilder> builder_;
};

// Quiet: the embedding client writes a line per batch.
struct QuietLog {
  QuietLog() { nurvex::common::set_log_sink([](auto, auto, auto) {}); }
  ~QuietLog() { nurvex::common::set_log_sink({}); }
};

bool have_corpus(benchmark::State& state) {
  if (!corpus().files.empty()) return true;
  state.SkipWithError("no Python corpus (set NURVEX_BENCH_PYTHON_DIR)");
  return false;
}

// Whole ingestions into one fresh root per iteration: items per second are chunks per second.
// range(0): 0 for one call after another, 1 for all of them in one write batch.
void BM_IngestStdlib(benchmark::State& state) {
  if (!have_corpus(state)) return;
  QuietLog quiet;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    state.ResumeTiming();
    {
      std::optional<nurvex::common::WriteBatch> batch;
      if (state.range(0) == 1) batch.emplace(bench->writers());
      for (const auto& file : corpus().files) {
        benchmark::DoNotOptimize(
            bench->builder().process_file_chunks("bench", file.path, file.chunks, "python"));
      }
      if (batch) batch->commit();
    }
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * corpus().chunk_count);
  state.counters["files"] = static_cast<double>(corpus().files.size());
  state.counters["chunks"] = static_cast<double>(corpus().chunk_count);
}
BENCHMARK(BM_IngestStdlib)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// 100,000 chunks (the corpus's chunks again and again, as distinct files with their own
// hash_ids) through the builder in one write batch.
void BM_Ingest100kChunksInABatch(benchmark::State& state) {
  if (!have_corpus(state)) return;
  constexpr std::int64_t TOTAL = 100000;
  std::vector<SourceFile> files;
  std::int64_t made = 0;
  for (int round = 0; made < TOTAL; ++round) {
    for (const auto& file : corpus().files) {
      if (made >= TOTAL) break;
      SourceFile copy{"copy" + std::to_string(round) + file.path, Json::array()};
      for (const auto& chunk : file.chunks) {
        if (made >= TOTAL) break;
        Json renamed = chunk;
        renamed["hash_id"] = nurvex::common::get_string(chunk, "hash_id") + "-" +
                             std::to_string(round);
        copy.chunks.push_back(std::move(renamed));
        ++made;
      }
      files.push_back(std::move(copy));
    }
  }
  QuietLog quiet;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    state.ResumeTiming();
    nurvex::common::WriteBatch batch(bench->writers());
    for (const auto& file : files) {
      benchmark::DoNotOptimize(
          bench->builder().process_file_chunks("bench", file.path, file.chunks, "python"));
    }
    batch.commit();
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * made);
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_Ingest100kChunksInABatch)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The stages of an ingestion, each timed on its own over the whole corpus, in the builder's
// order: keyword enrichment, vector and registry lookups, embedding texts, the embedding calls
// (one batch per file), the vector writes (one per file) and the store (registry and file
// context).
void BM_IngestStages(benchmark::State& state) {
  if (!have_corpus(state)) return;
  QuietLog quiet;
  double enrich = 0, lookup = 0, text = 0, embed = 0, write = 0, store = 0;
  const auto seconds = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    state.ResumeTiming();
    for (const auto& file : corpus().files) {
      auto start = Clock::now();
      Json chunks = file.chunks;
      for (auto& chunk : chunks) builder::CodingMemoryBuilder::_enrich_keywords(chunk);
      enrich += seconds(start);

      start = Clock::now();
      for (const auto& chunk : chunks) {
        benchmark::DoNotOptimize(
            bench->vectors().get_vector("bench", nurvex::common::get_string(chunk, "hash_id")));
      }
      benchmark::DoNotOptimize(bench->store().load_chunks_snapshot());
      lookup += seconds(start);

      start = Clock::now();
      std::vector<std::string> texts;
      for (const auto& chunk : chunks) {
        texts.push_back(bench->builder()._prepare_embedding_text(chunk));
      }
      text += seconds(start);

      start = Clock::now();
      const auto results = bench->client().embed_batch_checked(texts);
      embed += seconds(start);

      start = Clock::now();
      std::vector<std::pair<std::string, nurvex::coding::vectors::VectorList>> vectors;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        vectors.emplace_back(nurvex::common::get_string(chunks[i], "hash_id"),
                             results[i].vector->tolist());
      }
      bench->vectors().add_vectors_raw("bench", std::move(vectors));
      write += seconds(start);

      start = Clock::now();
      bench->store().cache_chunks(chunks);
      bench->store().store_file_chunks("bench", file.path, chunks, "python");
      store += seconds(start);
    }
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["enrich_s"] = enrich / n;
  state.counters["lookup_s"] = lookup / n;
  state.counters["text_s"] = text / n;
  state.counters["embed_s"] = embed / n;
  state.counters["vectors_s"] = write / n;
  state.counters["store_s"] = store / n;
  state.SetItemsProcessed(state.iterations() * corpus().chunk_count);
}
BENCHMARK(BM_IngestStages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// One whole-file chunk of 5 MB on a single line: 0 = one run of word characters, 1 = base64.
void BM_SingleLineChunk5MB(benchmark::State& state) {
  QuietLog quiet;
  constexpr std::size_t SIZE = 5 * 1024 * 1024;
  std::string line;
  if (state.range(0) == 0) {
    line.assign(SIZE, 'a');
  } else {
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(5);
    line.reserve(SIZE);
    for (std::size_t i = 0; i < SIZE; ++i) line.push_back(ALPHABET[rng() % 64]);
  }
  const Json chunks = chunk_dicts(line, "bundle.min.js", "javascript");
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        bench->builder().process_file_chunks("bench", "bundle.min.js", chunks));
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SIZE));
}
BENCHMARK(BM_SingleLineChunk5MB)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
