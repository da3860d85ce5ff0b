// What single tool calls of `nurvex serve` cost: each call's time, the server's CPU time and the
// bytes the server wrote for it, on a store of the Python standard library (/usr/lib/python3.11,
// or the folder NURVEX_BENCH_PYTHON_DIR names) with one large generated module beside it (a
// class of about 1,000 methods, 440 KB), against a loopback embedding service that gives each
// text its own 768-d vector written with 17 digits.
//
// BM_CallCost/1 (or /3: that many copies of the library, about 2,000 files):
//   - the corpus is stored once by `nurvex index` into a kept root; each run works on a copy of
//     it (cp -a, which keeps the journals valid) with the edited files put back as they were;
//   - one `nurvex serve` in the corpus folder: a first search_codebase (which makes the mirrors
//     of the copy again), then 30 warm ones;
//     per file (typing.py of 117 KB, abc.py of 6.5 KB, the generated module): delta_update of
//     the unchanged file, index_file, summarize_context of each verbosity; cache_stats; then
//     delta_update after one line in the middle of the file changed, and 30 delta_update calls
//     each after one line appended at the end;
//   - per row: the call's time (ms), the server's CPU time (ms, all its threads), what it wrote
//     (wchar of /proc/PID/io: every byte handed to write; write_bytes: what went to the disk's
//     queue), in MB, the median of its calls unless it says "total" or "max"; beside it the
//     goal it is held to, on standard error.
// BM_HugeModule: one valid module of 280,000 small functions (4.6 MB): the peak memory of
// `nurvex chunk` of it and of `nurvex index` of a folder holding only it into a fresh root,
// with no embedding service configured.
//
// NURVEX_BENCH_CALLS_DIR names a folder that keeps the corpora and the stored roots between
// runs (delete it, or root-Nx in it, to store them anew); without it, everything lives in a
// temporary folder removed at the end.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "fake_embedding_service.hpp"
#include "source_lines.hpp"
#include "stdio_mcp_session.hpp"
#include "store_bench_support.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nurvex::bench;
using nurvex::common::Json;

constexpr std::size_t DIMENSION = 768;
constexpr int REPEATS = 5;
constexpr int WARM_SEARCHES = 30;
constexpr int APPENDS = 30;
constexpr const char* LARGE_MODULE = "nurvex_bench_checker.py";

class Scratch {
 public:
  Scratch() {
    const char* kept = std::getenv("NURVEX_BENCH_CALLS_DIR");
    if (kept && *kept) {
      base = fs::absolute(kept);
      fs::create_directories(base);
    } else {
      temporary_.emplace("nurvex-call-cost");
      base = temporary_->path();
    }
  }
  fs::path base;

 private:
  std::optional<nurvex::tests::support::TempDir> temporary_;
};

const Scratch& scratch() {
  static const Scratch folder;
  return folder;
}

// A module as a large hand-written one is: one class of many methods of a dozen lines, each
// its own code.
std::string large_module_text() {
  std::string text =
      "\"\"\"A type checker's visitor, generated for the benchmarks: many methods in one "
      "class.\"\"\"\n\nfrom collections import defaultdict\n\n\nclass TypeChecker:\n"
      "    \"\"\"Checks the nodes of a tree.\"\"\"\n\n"
      "    def __init__(self, options):\n        self.options = options\n"
      "        self.errors = []\n        self.seen = defaultdict(int)\n";
  for (int n = 0; text.size() < 440 * 1024; ++n) {
    const std::string i = std::to_string(n);
    text += "\n    def check_node_" + i + "(self, node, context=None):\n" +
            "        \"\"\"Check a node of kind " + i + " and report what fails.\"\"\"\n" +
            "        if node is None:\n            return self.default_" + std::to_string(n % 17) +
            "\n        result = []\n        for child in node.children:\n" +
            "            value = self.visit(child, context)\n" +
            "            if value is not None and value.kind == " + i + ":\n" +
            "                result.append(value)\n        self.seen[" + i + "] += len(result)\n" +
            "        self.errors.extend(error for error in result if error.failed)\n" +
            "        return self.combine_" + std::to_string(n % 23) +
            "(result, limit=" + std::to_string(n % 7 + 1) + ")\n";
  }
  return text;
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_text(const fs::path& file) {
  return nurvex::tests::support::read_whole_file(file);
}

fs::path corpus(int scale) {
  const fs::path target = scratch().base / ("python-" + std::to_string(scale) + "x");
  const bool made = fs::exists(target);
  copy_python_corpus(target, scale);
  if (!made) write_text(target / LARGE_MODULE, large_module_text());
  return target;
}

// The folder of the corpus that holds the files the benchmark edits.
fs::path edited_folder(int scale) { return scale == 1 ? corpus(scale) : corpus(scale) / "a"; }

// Puts the edited files back as they were, so every run starts from the stored root's files.
void restore(int scale) {
  for (const char* name : {"typing.py", "abc.py"}) {
    fs::copy_file(python_dir() / name, edited_folder(scale) / name,
                  fs::copy_options::overwrite_existing);
  }
  write_text(corpus(scale) / LARGE_MODULE, large_module_text());
}

// The root stored once from the corpus, and a copy of it for this run.
fs::path working_root(int scale) {
  const std::string name = "root-" + std::to_string(scale) + "x";
  const fs::path kept = scratch().base / name;
  const fs::path mark = kept.string() + ".indexed";
  if (!fs::exists(mark) || !fs::exists(kept)) {
    fs::remove_all(kept);
    std::fprintf(stderr, "calls at %dx: storing the corpus\n", scale);
    const IndexRun index = run_index(corpus(scale), kept);
    if (index.run.exit_code != 0 || index.failed > 0) {
      throw std::runtime_error("nurvex index failed: " + tail_of(index.run.err));
    }
    std::ofstream(mark) << "indexed\n";
  }
  const fs::path run = scratch().base / (name + "-run");
  fs::remove_all(run);
  nurvex::tests::support::ProgramRun copy;
  copy.args = {"-a", kept.string(), run.string()};
  const auto result = nurvex::tests::support::run_program("/bin/cp", copy);
  if (result.exit_code != 0) throw std::runtime_error("cp -a failed: " + result.err);
  return run;
}

// What a process has used and written so far.
struct Usage {
  double cpu_ms = 0;
  double wchar = 0;
  double write_bytes = 0;
};

Usage usage_of(pid_t pid) {
  Usage usage;
  clockid_t clock{};
  timespec spent{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &spent) == 0) {
    usage.cpu_ms =
        static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
  }
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string name; io >> name;) {
    double value = 0;
    io >> value;
    if (name == "wchar:") usage.wchar = value;
    if (name == "write_bytes:") usage.write_bytes = value;
  }
  return usage;
}

// One call's cost.
struct Cost {
  double ms = 0;
  double cpu_ms = 0;
  double written_mb = 0;  // wchar
  double disk_mb = 0;     // write_bytes
};

Cost call(StdioMcpSession& server, const std::string& tool, const Json& arguments) {
  const Usage before = usage_of(server.pid());
  Cost cost;
  cost.ms = call_ms(server, tool, arguments);
  const Usage after = usage_of(server.pid());
  cost.cpu_ms = after.cpu_ms - before.cpu_ms;
  cost.written_mb = (after.wchar - before.wchar) / 1e6;
  cost.disk_mb = (after.write_bytes - before.write_bytes) / 1e6;
  return cost;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[(values.size() - 1) / 2];
}

// Each measure's median over the calls.
Cost median_of(const std::vector<Cost>& costs) {
  const auto of = [&](double Cost::*field) {
    std::vector<double> values;
    for (const Cost& cost : costs) values.push_back(cost.*field);
    return median(values);
  };
  return {of(&Cost::ms), of(&Cost::cpu_ms), of(&Cost::written_mb), of(&Cost::disk_mb)};
}

Cost total_of(const std::vector<Cost>& costs) {
  Cost total;
  for (const Cost& cost : costs) {
    total.ms += cost.ms;
    total.cpu_ms += cost.cpu_ms;
    total.written_mb += cost.written_mb;
    total.disk_mb += cost.disk_mb;
  }
  return total;
}

Cost max_of(const std::vector<Cost>& costs) {
  Cost most;
  for (const Cost& cost : costs) {
    most.ms = std::max(most.ms, cost.ms);
    most.cpu_ms = std::max(most.cpu_ms, cost.cpu_ms);
    most.written_mb = std::max(most.written_mb, cost.written_mb);
    most.disk_mb = std::max(most.disk_mb, cost.disk_mb);
  }
  return most;
}

class Report {
 public:
  explicit Report(benchmark::State& state) : state_(state) {}

  void add(const std::string& name, const Cost& cost, const std::string& goal = "") {
    state_.counters[name + "_ms"] = cost.ms;
    state_.counters[name + "_cpu_ms"] = cost.cpu_ms;
    state_.counters[name + "_MB"] = cost.written_mb;
    rows_.push_back({name, cost, goal});
  }

  void print(int scale) const {
    std::fprintf(stderr,
                 "\nsingle calls at %dx (median unless marked; the machine may be loaded by other "
                 "work):\n  %-40s %10s %10s %10s %10s   %s\n",
                 scale, "call", "ms", "cpu ms", "wchar MB", "disk MB", "goal");
    for (const Row& row : rows_) {
      std::fprintf(stderr, "  %-40s %10.1f %10.1f %10.3f %10.3f   %s\n", row.name.c_str(),
                   row.cost.ms, row.cost.cpu_ms, row.cost.written_mb, row.cost.disk_mb,
                   row.goal.c_str());
    }
  }

 private:
  struct Row {
    std::string name;
    Cost cost;
    std::string goal;
  };
  benchmark::State& state_;
  std::vector<Row> rows_;
};

std::vector<Cost> repeat(StdioMcpSession& server, const std::string& tool, const Json& arguments,
                         int times = REPEATS) {
  std::vector<Cost> costs;
  for (int n = 0; n < times; ++n) costs.push_back(call(server, tool, arguments));
  return costs;
}

// Changes one line near the middle of the file: a comment at its end.
void edit_middle_line(const fs::path& file, int edit) {
  std::vector<std::string> lines = split_lines(read_text(file));
  for (std::size_t at = lines.size() / 2; at < lines.size(); ++at) {
    std::string& line = lines[at];
    const std::size_t end = text_end(line);
    if (end == 0 || continues(line) || line.find('#') != std::string::npos) continue;
    line.insert(end, "  # edited " + std::to_string(edit));
    std::string text;
    for (const std::string& each : lines) text += each;
    write_text(file, text);
    return;
  }
  throw std::runtime_error("no line to edit in " + file.string());
}

void append_line(const fs::path& file, int edit) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << "_bench_appended_" << edit << " = " << edit << "\n";
  if (!out) throw std::runtime_error("cannot edit " + file.string());
}

struct Subject {
  std::string label;
  fs::path file;
  std::string unchanged_goal;
  std::string brief_goal;
  std::string appends_goal;
};

void measure_file(StdioMcpSession& server, const Subject& subject, Report& report) {
  const Json one_file = {{"file_path", subject.file.string()}};
  call(server, "delta_update", one_file);  // a first call settles what the copy left
  report.add("delta_update " + subject.label + " unchanged",
             median_of(repeat(server, "delta_update", one_file)), subject.unchanged_goal);
  report.add("index_file " + subject.label, median_of(repeat(server, "index_file", one_file)));
  for (const char* verbosity : {"brief", "normal", "detailed"}) {
    report.add(
        std::string("summarize_context ") + subject.label + " " + verbosity,
        median_of(repeat(server, "summarize_context",
                         {{"file_path", subject.file.string()}, {"verbosity", verbosity}}, 3)),
        std::string(verbosity) == "brief" ? subject.brief_goal : "");
  }
}

void measure_edits(StdioMcpSession& server, const Subject& subject, Report& report) {
  const Json one_file = {{"file_path", subject.file.string()}};
  std::vector<Cost> edits;
  for (int n = 0; n < 3; ++n) {
    edit_middle_line(subject.file, n);
    edits.push_back(call(server, "delta_update", one_file));
  }
  report.add("delta_update " + subject.label + " one line changed", median_of(edits),
             subject.unchanged_goal.empty() ? "" : "time as unchanged");
  std::vector<Cost> appends;
  for (int n = 0; n < APPENDS; ++n) {
    append_line(subject.file, n);
    appends.push_back(call(server, "delta_update", one_file));
  }
  report.add("delta_update " + subject.label + " appended", median_of(appends));
  report.add("  30 appended: max", max_of(appends));
  report.add("  30 appended: total", total_of(appends), subject.appends_goal);
}

void measure_calls(int scale, Report& report) {
  std::fprintf(stderr, "calls at %dx: preparing the corpus and the root\n", scale);
  const fs::path project = corpus(scale);
  restore(scale);
  const fs::path root = working_root(scale);
  const std::vector<Subject> subjects = {
      {"typing.py", edited_folder(scale) / "typing.py", "<= 170 ms, <= 1.5 MB", "cpu <= 300 ms",
       "<= 45 MB"},
      {"abc.py", edited_folder(scale) / "abc.py", "<= 14 ms", "cpu <= 150 ms", ""},
      {"checker (440 KB)", project / LARGE_MODULE, "<= 300 ms, O(its record)", "", ""},
  };

  std::fprintf(stderr, "calls at %dx: nurvex serve\n", scale);
  StdioMcpSession server(
      nurvex_program(), serve_args(root, scratch().base / ("data-" + std::to_string(scale) + "x")),
      project, scratch().base / ("serve-" + std::to_string(scale) + "x.err"), ANSWER_LIMIT);
  server.initialize();
  // The first search opens the copied store, whose mirrors name the files they were made of
  // (their inodes): it makes them again, as a first use of any copy does.
  call(server, "search_codebase", {{"query", search_queries()[0]}});
  std::vector<Cost> warm;
  for (int n = 0; n < WARM_SEARCHES; ++n) {
    warm.push_back(call(server, "search_codebase",
                        {{"query", search_queries()[(n + 1) % search_queries().size()]}}));
  }
  report.add("search_codebase warm", median_of(warm), scale == 1 ? "<= 40 ms" : "");
  for (const Subject& subject : subjects) {
    std::fprintf(stderr, "calls at %dx: %s\n", scale, subject.label.c_str());
    measure_file(server, subject, report);
  }
  report.add("cache_stats", median_of(repeat(server, "cache_stats", Json::object(), 3)));
  for (const Subject& subject : subjects) {
    std::fprintf(stderr, "calls at %dx: edits of %s\n", scale, subject.label.c_str());
    measure_edits(server, subject, report);
  }
  server.finish();
}

void BM_CallCost(benchmark::State& state) {
  if (!fs::is_directory(python_dir())) {
    state.SkipWithError("no corpus folder");
    return;
  }
  const int scale = static_cast<int>(state.range(0));
  nurvex::embedding::testing::FakeEmbeddingService service;
  serve_hashed_vectors(service, DIMENSION);
  for (auto _ : state) {
    Report report(state);
    try {
      measure_calls(scale, report);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
    }
    report.print(scale);
  }
}
BENCHMARK(BM_CallCost)->Arg(1)->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A valid module of 280,000 small functions, 4.6 MB.
std::string huge_module_text() {
  std::string text;
  text.reserve(4u << 20);
  for (int n = 0; n < 280000; ++n) text += "def f" + std::to_string(n) + "(): 0\n";
  return text;
}

void BM_HugeModule(benchmark::State& state) {
  // Without an embedding service, as a user without one indexes: the records, the registry and
  // the symbol index are what is measured (vectors of 280,000 chunks would take gigabytes).
  unsetenv("REMOTE_EMBEDDING_URL");
  for (auto _ : state) {
    nurvex::tests::support::TempDir work("nurvex-huge-module");
    const fs::path project = work.path() / "project";
    fs::create_directories(project);
    write_text(project / "huge.py", huge_module_text());
    const auto chunked = run_nurvex({"chunk", (project / "huge.py").string()});
    if (chunked.exit_code != 0) {
      state.SkipWithError(("nurvex chunk failed: " + tail_of(chunked.err)).c_str());
      return;
    }
    const IndexRun index = run_index(project, work.path() / "root");
    const double chunk_mib = mib(static_cast<double>(chunked.peak_rss_kib));
    const double index_mib = mib(static_cast<double>(index.run.peak_rss_kib));
    state.counters["chunk_peak_MiB"] = chunk_mib;
    state.counters["index_peak_MiB"] = index_mib;
    state.counters["index_s"] = index.run.seconds;
    state.counters["root_MiB"] = disk_mib(work.path() / "root");
    std::fprintf(stderr,
                 "\nhuge module (280,000 functions, %.1f MB):\n  nurvex chunk peak  %10.1f MiB\n"
                 "  nurvex index peak  %10.1f MiB   goal <= 2x chunk's (%.1f)\n"
                 "  nurvex index time  %10.1f s\n  root on disk       %10.1f MiB\n",
                 static_cast<double>(fs::file_size(project / "huge.py")) / 1e6, chunk_mib,
                 index_mib, 2 * chunk_mib, index.run.seconds, disk_mib(work.path() / "root"));
  }
}
BENCHMARK(BM_HugeModule)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
