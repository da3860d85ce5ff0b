// Parse speed over the standard library: tree-sitter's raw parse beside the full parse
// (tree-sitter, the CPython-shaped tree and its checks), in MB/s of source.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "pysource/parser.hpp"
#include "pysource/tree_sitter_handles.hpp"

// Declared with C linkage because the Python grammar's entry point is a C symbol; new_parser is
// given the language it returns.
extern "C" const TSLanguage* tree_sitter_python(void);

namespace {

// NURVEX_BENCH_PYTHON_DIR names another tree of Python files.
const std::vector<std::string>& corpus() {
  // The lambda runs once, on the first call. Each benchmark calls corpus() before its timed loop,
  // so reading the files is never timed.
  static const std::vector<std::string> files = [] {
    const char* env = std::getenv("NURVEX_BENCH_PYTHON_DIR");
    // An unset or empty variable falls back to the default directory.
    std::filesystem::path root = env && *env ? env : "/usr/lib/python3.11";
    std::vector<std::string> texts;
    std::error_code ec;
    // A missing root leaves the corpus empty, and both benchmarks then skip with an error instead
    // of reporting zero-byte runs.
    if (!std::filesystem::is_directory(root, ec)) return texts;
    std::vector<std::filesystem::path> paths;
    // The error_code overloads keep a traversal error from throwing; a failure stops the walk and
    // keeps the files found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file() && it->path().extension() == ".py") paths.push_back(it->path());
    }
    // Sorting makes the parse order independent of the order in which the directory is listed.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      // Binary mode keeps the bytes unchanged, so corpus_bytes counts exactly what the parsers
      // receive.
      std::ifstream in(p, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      texts.push_back(text.str());
    }
    return texts;
  }();
  return files;
}

// Recomputed on each call as the sum of every file's byte length.
std::int64_t corpus_bytes() {
  std::int64_t total = 0;
  for (const auto& t : corpus()) total += static_cast<std::int64_t>(t.size());
  return total;
}

void BM_TreeSitterRawParse(benchmark::State& state) {
  if (corpus().empty()) {
    state.SkipWithError("no Python files found");
    return;
  }
  const nurvex::pysource::ParserHandle parser = nurvex::pysource::new_parser(tree_sitter_python());
  for (auto _ : state) {
    for (const auto& text : corpus()) {
      // A null old tree makes this a fresh parse. The handle frees each tree before the next file,
      // so memory does not grow across the corpus.
      const nurvex::pysource::TreeHandle tree(ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
      benchmark::DoNotOptimize(tree.get());
    }
  }
  // The rate counts whole passes: 4 iterations over a 30 MB corpus report 120 MB processed.
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_TreeSitterRawParse)->Unit(benchmark::kMillisecond);

void BM_ParseToSyntaxTree(benchmark::State& state) {
  if (corpus().empty()) {
    state.SkipWithError("no Python files found");
    return;
  }
  // Files that raise SyntaxError are counted, not allowed to stop the run, and their bytes still
  // count toward the rate.
  std::int64_t rejected = 0;
  for (auto _ : state) {
    for (const auto& text : corpus()) {
      try {
        auto tree = nurvex::pysource::parse(text);
        // Reading a field of the result keeps the compiler from discarding the parse.
        benchmark::DoNotOptimize(tree.module().lineno);
      } catch (const nurvex::SyntaxError&) {
        ++rejected;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
  // Averaged per pass, so 15 rejections over 5 iterations show as 3.
  state.counters["rejected_files"] = static_cast<double>(rejected) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseToSyntaxTree)->Unit(benchmark::kMillisecond);

}  // namespace
