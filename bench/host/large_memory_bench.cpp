// Reading one very large conversation memory through `nurvex serve`: each tool that gives the
// memory back (list_memories, search_memory, retrieve, get_context_answer, export_memories,
// read_file) on an agent holding one memory of 1, 8 or 64 MB of text. A read should cost about
// what it returns: the counters give the answer's size, the rate at which the server made it
// (answer_MB_per_s, about the same at every size when the cost is linear) and the server's peak
// memory. Answers are taken as the lines they are; the client parses none of them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "nurvex/memory_store/local_memory_store.hpp"
#include "stdio_mcp_session.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nurvex::common::Json;
using nurvex::tests::support::TempDir;

constexpr const char* AGENT = "reader";

// About `megabytes` of words, the query's among them.
std::string memory_text(long megabytes) {
  const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
  std::string text = "Release notes about the zeta service. ";
  text.reserve(size + 64);
  for (unsigned i = 0; text.size() < size; ++i) {
    text += "word";
    text += std::to_string(i % 5000);
    text += i % 97 == 0 ? " zeta. " : " ";
  }
  return text;
}

// A data root whose agent holds one memory of that size, made once per size.
const TempDir& data_root(long megabytes) {
  static std::map<long, std::unique_ptr<TempDir>> roots;
  auto& root = roots[megabytes];
  if (!root) {
    root = std::make_unique<TempDir>("large-memory-bench");
    nurvex::memory_store::LocalMemoryStore store((root->path() / "data").string());
    const std::string text = memory_text(megabytes);
    store.add_memory(AGENT, {.content = text, .lossless_restatement = text, .topic = "releases"});
  }
  return *root;
}

void read_large_memory(benchmark::State& state, const std::string& tool, const Json& arguments) {
  const long megabytes = state.range(0);
  const TempDir& root = data_root(megabytes);
  // The conversation memory without vectors: no embedding service is asked.
  unsetenv("REMOTE_EMBEDDING_URL");
  unsetenv("EMBEDDING_API_URL");
  unsetenv("VELMORANT_API_URL");
  nurvex::bench::StdioMcpSession session(
      NURVEX_PROGRAM, {"serve", "--data-root", (root.path() / "data").string(), "--agent", AGENT},
      root.path(), root.path() / "serve.err", std::chrono::seconds(600));
  session.initialize();
  Json call_arguments = arguments;
  if (tool == "read_file") {
    const Json listed = session.call_tool("list_dir", {{"path", "context/semantic"}});
    call_arguments["path"] = listed.at("nodes").at(0).at("path");
  }
  session.call_tool_unparsed(tool, call_arguments);  // the store is opened by the first call
  std::size_t answer_bytes = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    answer_bytes = session.call_tool_unparsed(tool, call_arguments);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const long peak_kib = session.finish();
  state.counters["memory_MB"] = static_cast<double>(megabytes);
  state.counters["answer_MB"] = static_cast<double>(answer_bytes) / (1 << 20);
  state.counters["answer_MB_per_s"] = static_cast<double>(answer_bytes) / (1 << 20) *
                                      static_cast<double>(state.iterations()) / seconds;
  state.counters["server_peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
}

void BM_ListMemories(benchmark::State& state) {
  read_large_memory(state, "list_memories", {{"limit", 10}});
}
void BM_SearchMemory(benchmark::State& state) {
  read_large_memory(state, "search_memory", {{"query", "zeta service"}});
}
void BM_Retrieve(benchmark::State& state) {
  read_large_memory(state, "retrieve", {{"query", "zeta service"}});
}
void BM_GetContextAnswer(benchmark::State& state) {
  read_large_memory(state, "get_context_answer", {{"question", "zeta service"}});
}
void BM_ExportMemories(benchmark::State& state) {
  read_large_memory(state, "export_memories", Json::object());
}
void BM_ReadFile(benchmark::State& state) { read_large_memory(state, "read_file", Json::object()); }

}  // namespace

BENCHMARK(BM_ListMemories)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchMemory)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Retrieve)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetContextAnswer)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ExportMemories)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadFile)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
