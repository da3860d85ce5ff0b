// MB/s of PythonChunker::chunk_file over the Python standard library, beside the raw
// tree-sitter parse and the CPython-shaped parse of the same files, in one run.
// The corpus folder is /usr/lib/python3.11, or the folder named by NURVEX_BENCH_PYTHON_DIR.
// Then one large file, 4 MB of small functions: chunking it, and building the code flow tree
// of its chunks with the keywords ingestion gives them (every chunk shares some, such as
// "function"), as storing the file does. Both should grow linearly with the file.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "coding/builder/coding_memory_builder.hpp"
#include "coding/chunking/flow/context_tree_builder.hpp"
#include "coding/chunking/python_chunker.hpp"
#include "common/files.hpp"
#include "pysource/parser.hpp"
#include "pysource/tree_sitter_handles.hpp"

// This is the grammar entry point from the tree-sitter Python grammar, declared with C linkage
// because that library is C.
extern "C" const TSLanguage* tree_sitter_python(void);

namespace {

namespace fs = std::filesystem;
namespace chunking = nurvex::coding::chunking;

struct Corpus {
  std::vector<std::string> texts;
  std::int64_t bytes = 0;
};

// The corpus is read once, on first use, and shared by every benchmark in the process. bytes is
// the total used for each MB/s figure.
const Corpus& corpus() {
  static const Corpus loaded = [] {
    Corpus c;
    const char* env = std::getenv("NURVEX_BENCH_PYTHON_DIR");
    const fs::path root = env && *env ? env : "/usr/lib/python3.11";
    // A missing folder leaves the corpus empty, and have_corpus then skips the benchmark with an
    // error.
    if (!fs::is_directory(root)) return c;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      // Paths containing "-packages/" are left out, so installed third-party code stays out of the
      // corpus.
      if (entry.path().string().find("-packages/") != std::string::npos) continue;
      if (entry.is_regular_file() && entry.path().extension() == ".py")
        files.push_back(entry.path());
    }
    // Sorting by path gives the same file order, and the same timings, on each run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      c.texts.push_back(nurvex::common::read_file_bytes(file));
      c.bytes += static_cast<std::int64_t>(c.texts.back().size());
    }
    return c;
  }();
  return loaded;
}

bool have_corpus(benchmark::State& state) {
  if (!corpus().texts.empty()) return true;
  state.SkipWithError("no Python corpus (set NURVEX_BENCH_PYTHON_DIR)");
  return false;
}

void BM_TreeSitterParse(benchmark::State& state) {
  if (!have_corpus(state)) return;
  // One parser is made outside the loop and reused for every file and iteration, so its setup is
  // not timed.
  const nurvex::pysource::ParserHandle parser = nurvex::pysource::new_parser(tree_sitter_python());
  for (auto _ : state) {
    for (const auto& text : corpus().texts) {
      // No old tree is passed, so every parse is a full parse. The length is cast to 32 bits, so
      // each file must be under 4 GB.
      const nurvex::pysource::TreeHandle tree(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                            static_cast<std::uint32_t>(text.size())));
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus().bytes);
}

void BM_PysourceParse(benchmark::State& state) {
  if (!have_corpus(state)) return;
  for (auto _ : state) {
    for (const auto& text : corpus().texts) {
      // Files that pysource::parse rejects with SyntaxError are skipped, but their bytes still
      // count in the total below.
      try {
        auto tree = nurvex::pysource::parse(text);
        benchmark::DoNotOptimize(tree.line_count());
      } catch (const nurvex::SyntaxError&) {
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus().bytes);
}

void BM_ChunkFile(benchmark::State& state) {
  if (!have_corpus(state)) return;
  // The chunker is built once. Every text is given the same path, "bench.py".
  const chunking::PythonChunker chunker;
  for (auto _ : state) {
    for (const auto& text : corpus().texts) {
      auto chunks = chunker.chunk_file(text, "bench.py");
      benchmark::DoNotOptimize(chunks.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus().bytes);
}

// About 4 MB of Python: small functions, each calling the one before.
const std::string& large_file() {
  // Functions are appended until the text reaches SIZE. For i = 0 one function is 54 bytes. The
  // reserve adds 256 bytes so the last function, which crosses SIZE, does not force a
  // reallocation.
  static const std::string text = [] {
    constexpr std::size_t SIZE = 4 * 1024 * 1024;
    std::string source;
    source.reserve(SIZE + 256);
    for (int i = 0; source.size() < SIZE; ++i) {
      const std::string n = std::to_string(i);
      source +=
          "def handle_" + n + "(value):\n    return helper_" + n + "(value) + " + n + "\n\n\n";
    }
    return source;
  }();
  return text;
}

void BM_LargeFileChunkFile(benchmark::State& state) {
  const chunking::PythonChunker chunker;
  for (auto _ : state) {
    auto chunks = chunker.chunk_file(large_file(), "large.py");
    benchmark::DoNotOptimize(chunks.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large_file().size()));
}

void BM_LargeFileFlowTree(benchmark::State& state) {
  // Chunking and keyword enrichment run once, before timing, so only the tree build is measured.
  nurvex::common::Json chunks = nurvex::common::Json::array();
  for (const auto& chunk : chunking::PythonChunker().chunk_file(large_file(), "large.py")) {
    nurvex::common::Json dict = chunk.to_dict();
    // Enrichment gives chunks keywords that many of them share, which the tree builder must handle
    // for every chunk.
    nurvex::coding::builder::CodingMemoryBuilder::_enrich_keywords(dict);
    chunks.push_back(std::move(dict));
  }
  for (auto _ : state) {
    auto skeleton = chunking::flow::ContextTreeBuilder().build(chunks, "large.py");
    benchmark::DoNotOptimize(skeleton.size());
  }
  // Throughput is measured against the source size, not the size of the chunk JSON. The chunk
  // count is reported beside it.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large_file().size()));
  state.counters["chunks"] = static_cast<double>(chunks.size());
}

// None of these registrations asks for real time, so the figures are CPU time.
BENCHMARK(BM_TreeSitterParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PysourceParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFileChunkFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFileFlowTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
