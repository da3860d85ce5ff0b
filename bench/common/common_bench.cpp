// The shared helpers on the paths every store and search takes: JSON files of vectors,
// whitespace folding, lower-casing, code point cuts and source file fingerprints.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace {

using namespace nurvex::common;

// A vectors.json of 200 entries of 768 floats.
Json vectors_file() {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Json vectors = Json::object();
  for (int i = 0; i < 200; ++i) {
    Json vector = Json::array();
    for (int k = 0; k < 768; ++k) vector.push_back(unit(random));
    vectors["hash" + std::to_string(i)] = std::move(vector);
  }
  return vectors;
}

// About 1 MB of mixed ASCII and non-ASCII source-like text.
std::string mixed_text() {
  std::string text;
  while (text.size() < 1'000'000) text += "def h\xc3\xa9llo(w\xc3\xb6rld):\n    return  W\xc3\x96RLD\t# caf\xc3\xa9\n";
  return text;
}

void BM_DumpVectorsOneLine(benchmark::State& state) {
  const Json vectors = vectors_file();
  for (auto _ : state) benchmark::DoNotOptimize(dump_json(vectors, JsonStyle::OneLine));
}
BENCHMARK(BM_DumpVectorsOneLine)->Unit(benchmark::kMillisecond);

// About 1 MB of plain ASCII source text, as most chunks are.
std::string ascii_source_text() {
  std::string text;
  while (text.size() < 1'000'000) {
    text += "    def read(self, path, *, encoding=\"utf-8\"):\n"
            "        \"\"\"Return the text.\"\"\"\n"
            "        with open(path, encoding=encoding) as f:\n"
            "            return f.read()\n\n";
  }
  return text;
}

// Chunk-like records of 2000 bytes of text each, written indented: mixed text (0) or plain
// ASCII source (1).
void BM_DumpTextRecords(benchmark::State& state) {
  const std::string text = state.range(0) == 0 ? mixed_text() : ascii_source_text();
  Json records = Json::array();
  for (std::size_t at = 0; at + 2000 <= text.size(); at += 2000) {
    Json record = Json::object();
    record["hash_id"] = "hash" + std::to_string(at);
    record["file"] = "pkg/module.py";
    record["start_line"] = at / 40;
    record["text"] = text.substr(at, 2000);
    records.push_back(std::move(record));
  }
  for (auto _ : state) benchmark::DoNotOptimize(dump_json(records));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DumpTextRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseVectors(benchmark::State& state) {
  const std::string text = dump_json(vectors_file(), JsonStyle::OneLine);
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseVectors)->Unit(benchmark::kMillisecond);

void BM_CollapseWhitespace(benchmark::State& state) {
  const std::string text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(collapse_whitespace(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CollapseWhitespace);

void BM_ToLower(benchmark::State& state) {
  const std::string text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(to_lower(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ToLower);

// text[-40:] must cost the 40 code points, not the whole text.
void BM_SliceTail(benchmark::State& state) {
  const std::string text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(cp_slice(text, -40));
}
BENCHMARK(BM_SliceTail);

// A 4 MB source file that is valid UTF-8 without CR is hashed without extra copies.
void BM_FileContentHash(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("common_bench_" + std::to_string(::getpid()) + ".py");
  std::string text;
  while (text.size() < 4'000'000) text += mixed_text();
  write_file_atomic(path, text);
  for (auto _ : state) benchmark::DoNotOptimize(file_content_hash(path));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_FileContentHash)->Unit(benchmark::kMillisecond);

}  // namespace
