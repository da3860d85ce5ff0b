// Storing one file again in a symbol index of 5k and 50k symbols: the cost should follow the
// file's own symbols, not the size of the index. Each file defines 5 symbols of its own (dropped
// and added again at the end on each store) and uses 5 shared ones.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "coding/store/symbol_index.hpp"

namespace {

using nurvex::coding::store::SymbolIndex;

constexpr int OWN_SYMBOLS = 5;
constexpr int SHARED_SYMBOLS = 5;

std::string file_path(int file) { return "src/pkg/module_" + std::to_string(file) + ".py"; }

std::vector<std::string> file_symbols(int file) {
  std::vector<std::string> symbols;
  for (int s = 0; s < OWN_SYMBOLS; ++s) {
    symbols.push_back("func_" + std::to_string(file) + "_" + std::to_string(s));
  }
  for (int s = 0; s < SHARED_SYMBOLS; ++s) {
    symbols.push_back("helper_" + std::to_string((file + s) % 1000));
  }
  return symbols;
}

void BM_StoreOneFileAgain(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0)) / OWN_SYMBOLS;
  SymbolIndex index;
  std::vector<std::vector<std::string>> symbols;
  for (int f = 0; f < files; ++f) {
    symbols.push_back(file_symbols(f));
    index.add_path(file_path(f), symbols.back());
  }
  int file = 0;
  for (auto _ : state) {
    const std::string path = file_path(file);
    index.remove_paths({path});
    index.add_path(path, symbols[file]);
    file = (file + 1) % files;
  }
  state.counters["symbols"] = static_cast<double>(index.size());
}
BENCHMARK(BM_StoreOneFileAgain)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
