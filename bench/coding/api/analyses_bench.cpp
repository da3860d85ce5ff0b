// The three analyses over an agent with 2,000 stored files written straight into the store
// (no embedding): each file holds an import chunk (two imports of the next modules) and five
// functions, each calling into the next file through its module name.
// - dependency_graph of 10 paths at depth 2;
// - usage_analysis of one file;
// - circular_dependency_check over all files (the imports close one long cycle).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nurvex::coding::api::CodingAPI;
using nurvex::common::Json;

constexpr int FILE_COUNT = 2000;
constexpr int FUNCTIONS_PER_FILE = 5;

// The index wraps modulo FILE_COUNT, so the last file's imports of i+1 and i+2 point back to the
// first files and close the cycle: module_of(1999 + 2) gives "mod1".
std::string module_of(int i) { return "mod" + std::to_string(i % FILE_COUNT); }

Json stored_file(int i) {
  Json chunks = Json::array();
  Json imports = Json::object();
  imports["name"] = "imports";
  imports["type"] = "import";
  // Two forms are used: a plain import of the next module and a from-import of a submodule of the
  // one after it.
  imports["content"] = "line:1 import " + module_of(i + 1) + " line:2 from " + module_of(i + 2) +
                       ".sub import thing";
  imports["start_line"] = 1;
  chunks.push_back(std::move(imports));
  for (int f = 0; f < FUNCTIONS_PER_FILE; ++f) {
    const int line = 3 + 3 * f;
    const std::string name = "fn" + std::to_string(f);
    Json chunk = Json::object();
    chunk["name"] = name;
    chunk["type"] = "function";
    chunk["content"] = "line:" + std::to_string(line) + " def " + name +
                       "(value, unused):" + " line:" + std::to_string(line + 1) + "     return " +
                       module_of(i + 1) + "." + name + "(value)";
    chunk["start_line"] = line;
    Json call = Json::object();
    // The recorded call target matches the return expression in the content, so each fnN links to
    // the function of the same name in the next file.
    call["target"] = module_of(i + 1) + "." + name;
    call["line"] = line + 1;
    chunk["calls"] = Json::array({call});
    Json value = Json::object();
    value["name"] = "value";
    Json unused = Json::object();
    unused["name"] = "unused";
    // Only "value" is used in the body, while "unused" appears just in the signature.
    chunk["parameters"] = Json::array({value, unused});
    chunks.push_back(std::move(chunk));
  }
  Json record = Json::object();
  record["file_path"] = "src/" + module_of(i) + ".py";
  record["chunks"] = std::move(chunks);
  return record;
}

// The data goes straight into the store under agent "a" and key "file_contexts", with no chunking
// or embedding. dir is declared before api, so it is built first and destroyed last.
struct Setup {
  nurvex::tests::support::TempDir dir{"quendra-analyses-bench"};
  std::unique_ptr<CodingAPI> api;

  Setup() {
    api = std::make_unique<CodingAPI>((dir.path() / "root").string());
    Json records = Json::array();
    for (int i = 0; i < FILE_COUNT; ++i) records.push_back(stored_file(i));
    api->store()._save_agent_data("a", "file_contexts", records);
  }
};

// The function-local static is built on the first call and shared by all three benchmarks, so the
// store is filled once per process.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_DependencyGraphTenPathsDepthTwo(benchmark::State& state) {
  std::vector<std::string> paths;
  // The ten start paths are evenly spaced at i * 150: src/mod0.py, src/mod150.py, up to
  // src/mod1350.py.
  for (int i = 0; i < 10; ++i) paths.push_back("src/" + module_of(i * 150) + ".py");
  for (auto _ : state) benchmark::DoNotOptimize(setup().api->dependency_graph("a", paths, 2));
}
BENCHMARK(BM_DependencyGraphTenPathsDepthTwo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UsageAnalysisOneFile(benchmark::State& state) {
  // The middle file mod700 is used. Its functions are called by mod699 and it calls into mod701.
  for (auto _ : state) benchmark::DoNotOptimize(setup().api->usage_analysis("a", "src/mod700.py"));
}
BENCHMARK(BM_UsageAnalysisOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CircularDependencyCheck(benchmark::State& state) {
  // The check covers every stored file, so it walks the one cycle that runs through all 2,000
  // modules.
  for (auto _ : state) benchmark::DoNotOptimize(setup().api->circular_dependency_check("a"));
}
BENCHMARK(BM_CircularDependencyCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
