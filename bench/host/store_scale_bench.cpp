// The coding root at the size of a real repository: what each everyday operation costs once a
// store holds a whole project, at 1x, 4x and 10x the Python standard library (/usr/lib/python3.11, or
// the folder named by NURVEX_BENCH_PYTHON_DIR), against a loopback embedding service that gives
// each text its own 768-d vector written with 17 digits, so the stored files take the room
// real vectors take.
//
// Per size (BM_StoreScale/1, /4 and /10; --benchmark_filter=BM_StoreScale/1 runs one):
//   1x is a copy of the Python folder, Nx N copies side by side (a/ b/ c/ ...), made in a
//   scratch folder outside any git work tree. In every copy after a/ each chunk is made its own
//   by a comment (distinct_copy.hpp), so that the Nx store holds N times the vectors, as a
//   project N times the size would.
//   - `nurvex index` into a fresh coding root, then again with nothing changed, then again after
//     appending a small function to a file of about 16 KB: time and peak memory (wait4);
//   - `nurvex serve` in the corpus folder, spoken to over stdio: spawn to the initialize answer,
//     tools/list, the first search_codebase, then 100 warm searches over 30 queries (p50, p90)
//     and the server's VmRSS and VmHWM after them; then one index_file and one delta_update
//     call, each after editing its file;
//   - `nurvex search` as a new process: time and peak memory;
//   - at 1x only: 157 .py files (an evenly spread pick of the sorted list) copied into a small
//     project, stored with one index_file call each on a fresh root, against one `nurvex index`
//     of the same files on another fresh root;
//   - the coding root's size on disk.
// Counters are seconds (_s), milliseconds (_ms) or MiB; a table of each measure beside the
// target it is held to goes to standard error.
//
// NURVEX_BENCH_SCALE_DIR names a folder that keeps the corpora and the coding roots between runs:
// a corpus is copied once and a root indexed fresh once (later runs go on from the stored root
// and report no fresh-index counters). Delete the folder, or a root-Nx folder in it, to measure
// a fresh index again. Without it, everything lives in a temporary folder removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/python.hpp"
#include "fake_embedding_service.hpp"
#include "stdio_mcp_session.hpp"
#include "store_bench_support.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nurvex::bench;
using nurvex::common::Json;
using nurvex::tests::support::ProgramResult;

constexpr std::size_t DIMENSION = 768;
constexpr std::size_t EDITED_FILE_BYTES = 16 * 1024;
constexpr std::size_t WARM_SEARCHES = 100;
constexpr std::size_t SMALL_PROJECT_FILES = 157;

// The folder that holds the corpora and coding roots of this run (see the header comment).
class Scratch {
 public:
  Scratch() {
    const char* kept = std::getenv("NURVEX_BENCH_SCALE_DIR");
    if (kept && *kept) {
      base = fs::absolute(kept);
      this->kept = true;
      fs::create_directories(base);
    } else {
      temporary_.emplace("nurvex-store-scale");
      base = temporary_->path();
    }
  }

  fs::path base;
  bool kept = false;

 private:
  std::optional<nurvex::tests::support::TempDir> temporary_;
};

const Scratch& scratch() {
  static const Scratch folder;
  return folder;
}

// The corpus of a size, copied once.
fs::path corpus(int scale) {
  return copy_python_corpus(scratch().base / ("python-" + std::to_string(scale) + "x"), scale);
}

// The corpus folder that holds the files the benchmark edits (the first copy at 4x).
fs::path first_copy(int scale) { return scale == 1 ? corpus(scale) : corpus(scale) / "a"; }

// The Python files closest in size to an edited file's size, closest first; sizes come from the
// untouched Python folder, so every run picks the same files.
std::vector<fs::path> files_to_edit(std::size_t count) {
  std::vector<std::pair<std::uintmax_t, fs::path>> by_distance;
  for (const auto& file : python_files(python_dir())) {
    const auto size = fs::file_size(python_dir() / file);
    const auto distance =
        size > EDITED_FILE_BYTES ? size - EDITED_FILE_BYTES : EDITED_FILE_BYTES - size;
    by_distance.emplace_back(distance, file);
  }
  std::sort(by_distance.begin(), by_distance.end());
  std::vector<fs::path> picked;
  for (std::size_t n = 0; n < count && n < by_distance.size(); ++n) {
    picked.push_back(by_distance[n].second);
  }
  return picked;
}

// Changes a file as an edit would: one small function more at its end, with a name new in
// every run, so a kept corpus changes again in the next run.
void append_function(const fs::path& file) {
  static int edits = 0;
  const std::string name =
      "_bench_edit_" + std::to_string(std::time(nullptr)) + "_" + std::to_string(++edits);
  std::ofstream out(file, std::ios::app);
  out << "\n\ndef " << name
      << "(value):\n    \"\"\"Added to change the file.\"\"\"\n    return value * 2\n";
  if (!out) throw std::runtime_error("cannot edit " + file.string());
}

// Nearest-rank percentile of the values.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

// The measures of one size and what each is held to, shown together on standard error.
class Report {
 public:
  explicit Report(benchmark::State& state) : state_(state) {}

  void add(const std::string& name, double value, const std::string& target = "") {
    state_.counters[name] = value;
    rows_.push_back({name, value, target});
  }

  void print(int scale) const {
    std::fprintf(stderr, "\nstore at %dx (the machine may be loaded by other work):\n", scale);
    for (const auto& row : rows_) {
      std::fprintf(stderr, "  %-26s %12.3f   %s\n", row.name.c_str(), row.value,
                   row.target.c_str());
    }
  }

 private:
  struct Row {
    std::string name;
    double value;
    std::string target;
  };
  benchmark::State& state_;
  std::vector<Row> rows_;
};

void progress(int scale, const std::string& step) {
  std::fprintf(stderr, "store at %dx: %s\n", scale, step.c_str());
}

// A fresh index, or none when a kept root was indexed fresh in an earlier run.
void measure_fresh_index(int scale, const fs::path& project, const fs::path& root, Report& report) {
  const fs::path done_mark = root.string() + ".indexed";
  if (scratch().kept && fs::exists(done_mark) && fs::exists(root)) {
    progress(scale, "fresh index: reusing the root indexed in an earlier run");
    return;
  }
  fs::remove_all(root);
  progress(scale, "fresh index");
  const IndexRun fresh = run_index(project, root);
  if (fresh.failed > 0) {
    progress(scale,
             "fresh index: " + std::to_string(static_cast<long>(fresh.failed)) + " files failed");
  }
  report.add("files", fresh.indexed);
  report.add("chunks", fresh.chunks);
  report.add("index_fresh_s", fresh.run.seconds, "<= 1.3x its floor (see nurvex_index_bench)");
  report.add("index_fresh_peak_MiB", mib(fresh.run.peak_rss_kib));
  if (scratch().kept) std::ofstream(done_mark) << "indexed\n";
}

void measure_index_again(int scale, const fs::path& project, const fs::path& root,
                         const fs::path& edited, Report& report) {
  progress(scale, "index with nothing changed");
  const IndexRun again = run_index(project, root);
  report.add("index_nochange_s", again.run.seconds, scale == 4 ? "<= 2" : "<= 0.5");
  report.add("index_nochange_peak_MiB", mib(again.run.peak_rss_kib),
             scale == 10 ? "<= 600" : "< index_fresh_peak_MiB");
  report.add("index_nochange_indexed", again.indexed, "0 files");

  progress(scale, "index after editing one file");
  append_function(edited);
  const IndexRun edit = run_index(project, root);
  report.add("index_edit_s", edit.run.seconds, "<= index_nochange_s + one file's own work");
  report.add("index_edit_indexed", edit.indexed, "1 file");
}

void measure_server(int scale, const fs::path& project, const fs::path& root,
                    const fs::path& index_file_path, const fs::path& delta_file_path,
                    Report& report) {
  progress(scale, "nurvex serve");
  StdioMcpSession server(
      nurvex_program(), serve_args(root, scratch().base / ("data-" + std::to_string(scale) + "x")),
      project, scratch().base / ("serve-" + std::to_string(scale) + "x.err"), ANSWER_LIMIT);
  server.initialize();
  report.add("serve_init_ms", seconds_since(server.started()) * 1000, "<= 100 at 4x");
  const auto listing = Clock::now();
  server.request("tools/list");
  report.add("serve_tools_list_ms", seconds_since(listing) * 1000);

  Json first;
  report.add("search_first_ms",
             call_ms(server, "search_codebase", {{"query", search_queries()[0]}}, &first),
             "<= 1000 at 4x");
  report.add("search_first_hits", static_cast<double>(nurvex::common::get_int(first, "count")));
  progress(scale, "warm searches");
  std::vector<double> warm;
  for (std::size_t n = 0; n < WARM_SEARCHES; ++n) {
    warm.push_back(call_ms(server, "search_codebase",
                           {{"query", search_queries()[(n + 1) % search_queries().size()]}}));
  }
  report.add("search_p50_ms", percentile(warm, 0.5), "<= 100 at 4x");
  report.add("search_p90_ms", percentile(warm, 0.9));
  report.add("serve_rss_MiB", mib(status_kib(server.pid(), "VmRSS")), "<= 1536 at 4x");
  report.add("serve_hwm_MiB", mib(status_kib(server.pid(), "VmHWM")));

  progress(scale, "index_file and delta_update on the running server");
  append_function(index_file_path);
  report.add("index_file_ms",
             call_ms(server, "index_file", {{"file_path", index_file_path.string()}}), "<= 200");
  append_function(delta_file_path);
  report.add("delta_update_ms",
             call_ms(server, "delta_update", {{"file_path", delta_file_path.string()}}), "<= 200");
  report.add("serve_peak_MiB", mib(server.finish()));
}

void measure_command_line_search(int scale, const fs::path& project, const fs::path& root,
                                 Report& report) {
  progress(scale, "nurvex search");
  const ProgramResult search = run_command_line_search(project, root);
  report.add("cli_search_s", search.seconds, "<= 1 at 4x");
  report.add("cli_search_peak_MiB", mib(search.peak_rss_kib));
}

// A small project of SMALL_PROJECT_FILES Python files stored one index_file call at a time, as a
// coding agent stores a project, against one `nurvex index` of the same files.
void measure_small_project(int scale, Report& report) {
  progress(scale, "157 files: index_file one call per file, then nurvex index");
  const fs::path project = scratch().base / "small-project";
  const fs::path mcp_root = scratch().base / "small-project-mcp-root";
  const fs::path cli_root = scratch().base / "small-project-cli-root";
  for (const auto& folder : {project, mcp_root, cli_root}) fs::remove_all(folder);
  const auto all = python_files(python_dir());
  const std::size_t count = std::min(SMALL_PROJECT_FILES, all.size());
  std::vector<fs::path> files;
  for (std::size_t n = 0; n < count; ++n) {
    const fs::path& file = all[n * all.size() / count];
    fs::create_directories((project / file).parent_path());
    fs::copy_file(python_dir() / file, project / file);
    files.push_back(project / file);
  }

  StdioMcpSession server(nurvex_program(),
                         serve_args(mcp_root, scratch().base / "small-project-data"), project,
                         scratch().base / "small-project-serve.err", ANSWER_LIMIT);
  server.initialize();
  report.add("serve_init_empty_ms", seconds_since(server.started()) * 1000);
  std::vector<double> calls;
  const auto started = Clock::now();
  for (const auto& file : files) {
    calls.push_back(call_ms(server, "index_file", {{"file_path", file.string()}}));
  }
  const double mcp_seconds = seconds_since(started);
  server.finish();
  const IndexRun index = run_index(project, cli_root);
  report.add("mcp157_total_s", mcp_seconds);
  report.add("mcp157_first_ms", calls.front());
  report.add("mcp157_last_ms", calls.back());
  report.add("index157_s", index.run.seconds);
  report.add("mcp157_over_index", mcp_seconds / index.run.seconds, "<= 2");
}

void measure_scale(int scale, Report& report) {
  progress(scale, "preparing the corpus");
  const fs::path project = corpus(scale);
  const fs::path root = scratch().base / ("root-" + std::to_string(scale) + "x");
  const auto edited = files_to_edit(3);
  if (edited.size() < 3) {
    throw std::runtime_error("too few Python files in " + python_dir().string());
  }

  measure_fresh_index(scale, project, root, report);
  measure_index_again(scale, project, root, first_copy(scale) / edited[0], report);
  measure_server(scale, project, root, first_copy(scale) / edited[1], first_copy(scale) / edited[2],
                 report);
  measure_command_line_search(scale, project, root, report);
  if (scale == 1) measure_small_project(scale, report);
  report.add("root_disk_MiB", disk_mib(root));
}

void BM_StoreScale(benchmark::State& state) {
  if (!fs::is_directory(python_dir())) {
    state.SkipWithError("no corpus folder");
    return;
  }
  const int scale = static_cast<int>(state.range(0));
  nurvex::embedding::testing::FakeEmbeddingService service;
  // Every program the benchmark starts (index, serve, search) embeds through the loopback service.
  serve_hashed_vectors(service, DIMENSION);
  for (auto _ : state) {
    Report report(state);
    try {
      measure_scale(scale, report);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
    }
    report.print(scale);
  }
}
BENCHMARK(BM_StoreScale)->Arg(1)->Arg(4)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
