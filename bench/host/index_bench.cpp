// `nurvex index` over the Python standard library (/usr/lib/python3.11, or the folder named by
// NURVEX_BENCH_PYTHON_DIR) against a loopback embedding service giving 768-d vectors, run as a
// process into a fresh coding root: files/s, chunks/s and the program's peak memory. Beside it,
// the floor the command is held to: chunking and keyword enrichment of the same files in
// process, plus one write of each file the command left in the coding root (its text made from
// its content, and written; a mirror or journal beside a JSON file, its bytes written). The counter
// "times_floor" is the command's time over that floor; "times_copy_floor" the same with each file's
// bytes merely copied.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "coding/builder/coding_memory_builder.hpp"
#include "coding/chunking/chunking_engine.hpp"
#include "coding/chunking/detect_language.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "fake_embedding_service.hpp"
#include "host/huge_pages.hpp"
#include "host/project_files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nurvex::common::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t DIMENSION = 768;

fs::path corpus_dir() {
  const char* dir = std::getenv("NURVEX_BENCH_PYTHON_DIR");
  return dir && *dir ? fs::path(dir) : fs::path("/usr/lib/python3.11");
}

// Runs the program and waits for it, keeping its peak resident memory.
nurvex::tests::support::ProgramResult run_index(const fs::path& root,
                                                const std::string& embedding_url) {
  nurvex::tests::support::ProgramRun run;
  run.args = {"index", corpus_dir().string(), "--root", root.string(), "--agent", "bench"};
  run.env = {{"REMOTE_EMBEDDING_URL", embedding_url}};
  return nurvex::tests::support::run_program(NURVEX_PROGRAM, run);
}

struct FinalFile {
  fs::path path;
  bool binary = false;  // a mirror or journal beside a JSON file: its bytes are what is written
  Json content;
  nurvex::common::JsonStyle style = nurvex::common::JsonStyle::OneLine;
};

bool is_binary_companion(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".mirror" || extension == ".journal";
}

// Every file the command left in the coding root, parsed (a write starts from the content in
// memory, not from its text).
std::vector<FinalFile> final_files(const fs::path& root) {
  std::vector<FinalFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (is_binary_companion(entry.path())) {
      files.push_back({entry.path(), true, {}, {}});
      continue;
    }
    const std::string text = nurvex::common::read_file_bytes(entry.path());
    if (text.empty()) continue;  // lock files
    const bool indented = text.size() > 1 && text[1] == '\n';
    files.push_back(
        {entry.path(), false, nurvex::common::parse_json(text),
         indented ? nurvex::common::JsonStyle::Indented : nurvex::common::JsonStyle::OneLine});
  }
  return files;
}

struct Floor {
  double chunking_seconds = 0;  // chunking and enrichment
  double writing_seconds = 0;   // one write of each final file: its text made and written
  double copying_seconds = 0;   // the bytes of each final file alone written again
  bool same_text = true;        // every file's text made again is the file's bytes
};

// The work an indexer cannot do without: chunking and enrichment of every file the command
// indexes, then one write of each file it left in the coding root (into a scratch folder).
Floor floor_seconds(const fs::path& root) {
  namespace chunking = nurvex::coding::chunking;
  Floor floor;
  const auto files = nurvex::host::find_project_files({corpus_dir().string()}, root).files;
  const auto started = Clock::now();
  for (const auto& path : files) {
    const std::string language = chunking::detect_language(path);
    const std::string text = nurvex::common::read_source_text(path);
    for (const auto& chunk : chunking::ChunkingEngine::get_chunker(language)->chunk_file(text, path)) {
      Json dict = chunk.to_dict();
      dict["summary"] = "Code unit: " + nurvex::common::get_string(dict, "name");
      nurvex::coding::builder::CodingMemoryBuilder::_enrich_keywords(dict);
      benchmark::DoNotOptimize(dict);
    }
  }
  floor.chunking_seconds = std::chrono::duration<double>(Clock::now() - started).count();

  const nurvex::tests::support::TempDir copies("nurvex-index-floor");
  std::size_t n = 0;
  for (const FinalFile& file : final_files(root)) {
    const auto writing = Clock::now();
    const std::string text = file.binary ? nurvex::common::read_file_bytes(file.path)
                                         : nurvex::common::dump_json(file.content, file.style);
    nurvex::common::write_file_atomic(copies.path() / std::to_string(n++), text);
    const auto copying = Clock::now();
    const std::string bytes = nurvex::common::read_file_bytes(file.path);
    const auto copied = Clock::now();
    nurvex::common::write_file_atomic(copies.path() / std::to_string(n++), bytes);
    floor.writing_seconds += std::chrono::duration<double>(copying - writing).count();
    floor.copying_seconds += std::chrono::duration<double>(Clock::now() - copied).count();
    floor.same_text = floor.same_text && text == bytes;
  }
  return floor;
}

void BM_IndexStandardLibrary(benchmark::State& state) {
  if (!fs::is_directory(corpus_dir())) {
    state.SkipWithError("no corpus folder");
    return;
  }
  nurvex::embedding::testing::FakeEmbeddingService service;
  service.respond_with(
      [](const auto&, std::size_t) { return nurvex::embedding::testing::unit_vector_reply(DIMENSION); });
  for (auto _ : state) {
    const nurvex::tests::support::TempDir scratch("nurvex-index-root");
    const fs::path root = scratch.path() / "root";
    const auto run = run_index(root, service.url());
    state.SetIterationTime(run.seconds);
    std::smatch counts;
    if (!std::regex_search(run.out, counts,
                           std::regex("indexed ([0-9]+) files \\(([0-9]+) chunks\\)"))) {
      state.SkipWithError(("unexpected output: " + run.out).c_str());
      return;
    }
    const double files = std::stod(counts[1]);
    const double chunks = std::stod(counts[2]);
    const Floor floor = floor_seconds(root);
    if (!floor.same_text) {
      state.SkipWithError("a file in the coding root is not written as its content would be");
      return;
    }
    const double floor_total = floor.chunking_seconds + floor.writing_seconds;
    state.counters["files"] = files;
    state.counters["chunks"] = chunks;
    state.counters["files_per_s"] = files / run.seconds;
    state.counters["chunks_per_s"] = chunks / run.seconds;
    state.counters["peak_MiB"] = static_cast<double>(run.peak_rss_kib) / 1024.0;
    state.counters["floor_s"] = floor_total;
    state.counters["floor_chunking_s"] = floor.chunking_seconds;
    state.counters["floor_writing_s"] = floor.writing_seconds;
    state.counters["times_floor"] = run.seconds / floor_total;
    // The same floor with each file's bytes copied instead of written from its content.
    state.counters["times_copy_floor"] = run.seconds / (floor.chunking_seconds + floor.copying_seconds);
  }
}
BENCHMARK(BM_IndexStandardLibrary)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// Started as the program starts itself, so that the floor is measured on the same heap.
int main(int argc, char** argv) {
  nurvex::host::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
