// A coding root that lived a long history beside a fresh index of the same tree: what a store
// and a server cost after many writes, against what the same content costs when stored once.
//
// A copy of the Python standard library (/usr/lib/python3.11, or NURVEX_BENCH_PYTHON_DIR; at a
// larger scale several copies side by side, made distinct as in nurvex_store_scale_bench), with
// three large non-Python files beside it (markdown, JSON and plain text of 1 to 4 MiB), is
// stored by `nurvex index`. Then ONE `nurvex serve` in that tree replays a seeded, reproducible
// history of writes, each made on disk and then told to the server as a coding agent would:
//   - most are edits of a Python file (a function added, a comment line added or removed), half
//     of them in a small set of files edited again and again, each followed by `delta_update`;
//   - 5% are edits of a few lines of one of the large files, followed by `delta_update` (each
//     such edit adds a whole copy of the file to the chunk registry, which keeps every entry);
//   - 3% are new modules, stored with `index_file`; 1% are files deleted, then `remove_index`;
//   - after each write, a search_codebase with probability one half.
// The final tree is then stored again by `nurvex index` into a fresh coding root, and both roots
// are measured the same way: a new server's first search and its anonymous memory after it,
// `nurvex search`, the first `nurvex index` with no file edited (which still finishes work the
// history left: the vectors of removed files dropped) and runs after it with nothing changed
// (time and peak memory), the size on disk; the first search and the runs with nothing changed
// are each the middle one of three. Beside them, the anonymous memory of the server that
// replayed the history, read after it stood idle for a few seconds past the last write (as a
// server lives on). A table on standard error sets each figure of the history beside the fresh
// one, their ratio and the target it is held to; the same figures are benchmark counters
// (NAME_history, NAME_fresh, NAME_ratio). Memory is RssAnon of /proc/PID/status, in MiB; the
// machine may be loaded by other work.
//
// Environment:
//   NURVEX_BENCH_HISTORY_EDITS  writes in the history (default 1200)
//   NURVEX_BENCH_HISTORY_SCALE  copies of the library (default 1; 4 and 10 take much longer)
//   NURVEX_BENCH_HISTORY_SEED   seed of the history (default 1): the same seed, the same history
//   NURVEX_BENCH_HISTORY_DIR    a folder to work in and leave behind (the corpus copy is reused
//                               by the next run there; the tree and roots are made anew); without
//                               it, a temporary folder removed at the end.
// Every program the benchmark starts embeds through a loopback service on 127.0.0.1 that gives
// each text its own 768-d vector, so the vectors are part of both stores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "fake_embedding_service.hpp"
#include "source_lines.hpp"
#include "stdio_mcp_session.hpp"
#include "store_bench_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nurvex::bench;
using nurvex::common::Json;

constexpr std::size_t DIMENSION = 768;
constexpr std::size_t HOT_FILES = 40;
constexpr double SEARCH_CHANCE = 0.5;
// Out of 100 writes: edits of a large file, new modules, files removed; the rest edit Python.
constexpr std::size_t LARGE_FILE_EDITS = 5;
constexpr std::size_t NEW_MODULES = 3;
constexpr std::size_t REMOVED_FILES = 1;

struct Settings {
  long edits = 1200;
  long scale = 1;
  std::uint64_t seed = 1;
};

// A positive whole number from the environment, or `fallback` when the variable is unset.
long positive_setting(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1) {
    throw std::runtime_error(std::string(name) + " must be a positive whole number, not \"" + text +
                             "\"");
  }
  return value;
}

Settings read_settings() {
  Settings settings;
  settings.edits = positive_setting("NURVEX_BENCH_HISTORY_EDITS", settings.edits);
  settings.scale = positive_setting("NURVEX_BENCH_HISTORY_SCALE", settings.scale);
  settings.seed = static_cast<std::uint64_t>(positive_setting("NURVEX_BENCH_HISTORY_SEED", 1));
  if (settings.scale > 26) throw std::runtime_error("NURVEX_BENCH_HISTORY_SCALE is at most 26");
  return settings;
}

// The folder the run works in (see the header comment).
class Scratch {
 public:
  Scratch() {
    const char* kept = std::getenv("NURVEX_BENCH_HISTORY_DIR");
    if (kept && *kept) {
      fs::create_directories(kept);
      base = fs::canonical(kept);
    } else {
      temporary_.emplace("nurvex-store-history");
      base = fs::canonical(temporary_->path());
    }
  }

  fs::path base;

 private:
  std::optional<nurvex::tests::support::TempDir> temporary_;
};

// The history's choices: std::mt19937_64 gives the same numbers everywhere, and nothing else
// draws from it, so a seed names one history.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }
  bool chance(double probability) {
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53 < probability;
  }

  // A made-up lower-case word of two to four syllables.
  std::string word() {
    static const char* const SYLLABLES[] = {"ka",  "lo", "ven", "tra", "mi",  "sor", "del", "pu",
                                            "ran", "zi", "bel", "to",  "gar", "ne",  "fis", "qua"};
    std::string text;
    const std::size_t count = 2 + below(3);
    for (std::size_t n = 0; n < count; ++n) text += SYLLABLES[below(std::size(SYLLABLES))];
    return text;
  }

  std::string words(std::size_t count) {
    std::string text;
    for (std::size_t n = 0; n < count; ++n) text += (n ? " " : "") + word();
    return text;
  }

 private:
  std::mt19937_64 engine_;
};

void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line;
  nurvex::common::write_file_atomic(path, bytes);
}

// A large non-Python file of the project, edited often: its lines are of one kind, so an edit
// replaces a few of them with new ones and the file stays valid.
enum class LargeKind { Markdown, Json, Log };

struct LargeFile {
  fs::path path;
  LargeKind kind;
  std::size_t bytes;
};

// Each draw from `random` is a statement of its own in the texts made here: the operands of a
// sum are evaluated in no fixed order, and a seed must give the same text with any compiler.
std::string large_line(LargeKind kind, Random& random, std::size_t number) {
  std::string line;
  switch (kind) {
    case LargeKind::Markdown:
      if (number % 20 == 0) return "## " + random.words(3) + "\n";
      return random.words(8 + random.below(9)) + ".\n";
    case LargeKind::Json:
      line = "  {\"id\": " + std::to_string(number) + ", \"name\": \"" + random.word();
      line += "_" + random.word();
      line += "\", \"tags\": [\"" + random.word();
      line += "\", \"" + random.word();
      line += "\"], \"score\": " + std::to_string(random.below(100000)) + "},\n";
      return line;
    case LargeKind::Log:
      line = "2024-05-" + std::to_string(10 + random.below(20));
      line += " 12:" + std::to_string(10 + random.below(50));
      line += " INFO " + random.word();
      line += "." + random.word();
      line += ": " + random.words(6 + random.below(6)) + "\n";
      return line;
  }
  return "\n";
}

void make_large_file(const LargeFile& file, Random& random) {
  std::vector<std::string> lines;
  std::size_t size = 0;
  if (file.kind == LargeKind::Json) lines.push_back("[\n");
  while (size < file.bytes) {
    lines.push_back(large_line(file.kind, random, lines.size()));
    size += lines.back().size();
  }
  if (file.kind == LargeKind::Json) {
    std::string& last = lines.back();
    last.erase(last.size() - 2, 1);  // the last record takes no comma
    lines.push_back("]\n");
  }
  fs::create_directories(file.path.parent_path());
  write_lines(file.path, lines);
}

// Replaces one to three lines of the file's body with new lines of its kind.
void edit_large_file(const LargeFile& file, Random& random) {
  std::vector<std::string> lines = split_lines(nurvex::common::read_file_bytes(file.path));
  const bool json = file.kind == LargeKind::Json;
  const std::size_t first = json ? 1 : 0;
  const std::size_t body = lines.size() - first - (json ? 1 : 0);
  const std::size_t count = 1 + random.below(3);
  for (std::size_t n = 0; n < count; ++n) {
    std::string& line = lines[first + random.below(body)];
    const bool comma = json && line.size() >= 2 && line[line.size() - 2] == ',';
    line = large_line(file.kind, random, random.below(1000000));
    if (json && !comma) line.erase(line.size() - 2, 1);
  }
  write_lines(file.path, lines);
}

bool is_comment(const std::string& line) {
  const auto start = line.find_first_not_of(" \t");
  return start != std::string::npos && line[start] == '#';
}

void append_function(const fs::path& path, Random& random, long step) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << "\n\ndef history_edit_" << step << "(value):\n    \"\"\"" << random.words(6)
      << ".\"\"\"\n    return value * " << random.below(100) << " + " << random.below(100) << "\n";
  if (!out) throw std::runtime_error("cannot edit " + path.string());
}

// An edit of a Python file that keeps it valid: a function added at its end, a comment line
// added, or a comment line removed. The first two lines (a shebang, an encoding declaration)
// are left where they are.
void edit_python_file(const fs::path& path, Random& random, long step) {
  std::vector<std::string> lines = split_lines(nurvex::common::read_file_bytes(path));
  const std::size_t kind = random.below(10);
  if (kind >= 3 && lines.size() > 3) {
    std::vector<std::size_t> places;
    for (std::size_t n = 2; n + 1 < lines.size(); ++n) {
      if (continues(lines[n - 1])) continue;
      if (kind >= 6 || is_comment(lines[n])) places.push_back(n);
    }
    if (!places.empty()) {
      const std::size_t place = places[random.below(places.size())];
      if (kind >= 6) {
        lines.insert(lines.begin() + static_cast<long>(place),
                     "# history " + std::to_string(step) + ": " + random.words(5) + "\n");
      } else {
        lines.erase(lines.begin() + static_cast<long>(place));
      }
      write_lines(path, lines);
      return;
    }
  }
  append_function(path, random, step);
}

std::string new_module_text(Random& random) {
  std::string text = "\"\"\"" + random.words(7) + ".\"\"\"\n";
  const std::size_t functions = 3 + random.below(6);
  for (std::size_t n = 0; n < functions; ++n) {
    text += "\n\ndef " + random.word();
    text += "_" + random.word();
    text += "(value, limit=" + std::to_string(1 + random.below(50));
    text += "):\n    \"\"\"" + random.words(8);
    text += ".\"\"\"\n    total = 0\n    for item in range(limit):\n";
    text += "        total += item * value + " + std::to_string(random.below(1000)) + "\n";
    text += "    return total\n";
  }
  return text;
}

// One side of the table: the figures of one coding root.
struct StoreFigures {
  double files = 0;
  double first_search_ms = 0;
  double new_server_anon_mib = 0;
  double new_server_idle_anon_mib = 0;  // the same server after it stood idle a few seconds
  double cli_search_s = 0;
  double cli_search_peak_mib = 0;
  double first_index_s = 0;  // the first `nurvex index` after the history, with no file edited
  double first_index_peak_mib = 0;
  double nochange_s = 0;
  double nochange_peak_mib = 0;
  double nochange_indexed = 0;
  double disk_mib = 0;
  double registry_mib = 0;
};

// What the server that replayed the history saw.
struct HistoryFigures {
  double initial_index_s = 0;
  double replay_s = 0;
  double writes = 0;
  double delta_updates = 0;
  double large_file_edits = 0;
  double new_modules = 0;
  double removed_files = 0;
  double searches = 0;
  double python_delta_p50_ms = 0;
  double large_delta_p50_ms = 0;
  double search_p50_ms = 0;
  double anon_start_mib = 0;
  double anon_end_mib = 0;
  double anon_idle_mib = 0;  // after it stood idle again
  double hwm_end_mib = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void progress(const std::string& step) {
  std::fprintf(stderr, "store history: %s\n", step.c_str());
}

// The chunk registry with its journal and mirror, in MiB.
double registry_mib(const fs::path& root) {
  double bytes = 0;
  for (const char* name : {"chunks.json", ".chunks.json.journal", ".chunks.json.mirror"}) {
    std::error_code error;
    const auto size = fs::file_size(root / name, error);
    if (!error) bytes += static_cast<double>(size);
  }
  return bytes / (1024.0 * 1024.0);
}

class History {
 public:
  History(const Settings& settings, const fs::path& base)
      : settings_(settings), base_(base), tree_(base / "tree"), random_(settings.seed) {}

  const fs::path& tree() const { return tree_; }

  // The tree: the corpus and the large files, stored by `nurvex index` into `root`.
  void prepare(const fs::path& root, HistoryFigures& figures) {
    progress("copying the corpus");
    const fs::path corpus =
        copy_python_corpus(base_ / ("python-" + std::to_string(settings_.scale) + "x"),
                           static_cast<int>(settings_.scale));
    fs::copy(corpus, tree_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    large_ = {{tree_ / "assets" / "release_notes.md", LargeKind::Markdown, 2u << 20},
              {tree_ / "assets" / "fixtures.json", LargeKind::Json, 4u << 20},
              {tree_ / "assets" / "build_log.txt", LargeKind::Log, 1u << 20}};
    for (const auto& file : large_) make_large_file(file, random_);
    for (const auto& file : python_files(tree_)) live_.push_back(tree_ / file);
    if (live_.size() < HOT_FILES * 2) {
      throw std::runtime_error("too few Python files in " + python_dir().string());
    }
    while (hot_.size() < HOT_FILES) {
      const fs::path& pick = live_[random_.below(live_.size())];
      if (hot_set_.insert(pick.string()).second) hot_.push_back(pick);
    }

    progress("nurvex index of the tree before the history");
    const IndexRun initial = run_index(tree_, root);
    if (initial.run.exit_code != 0) {
      throw std::runtime_error("nurvex index failed: " + tail_of(initial.run.err));
    }
    figures.initial_index_s = initial.run.seconds;
  }

  // The history through one server on `root`; its memory after the last write and one more
  // search (the first search of a new server).
  void replay(const fs::path& root, HistoryFigures& figures) {
    StdioMcpSession server(nurvex_program(), serve_args(root, base_ / "data-history"), tree_,
                           base_ / "serve-history.err", ANSWER_LIMIT);
    server.initialize();
    call_ms(server, "search_codebase", {{"query", search_queries()[0]}});
    figures.anon_start_mib = mib(status_kib(server.pid(), "RssAnon"));

    std::vector<double> python_ms;
    std::vector<double> large_ms;
    std::vector<double> search_ms;
    const auto started = Clock::now();
    const long report_every = std::max(1L, settings_.edits / 10);
    for (long step = 1; step <= settings_.edits; ++step) {
      const std::size_t kind = random_.below(100);
      if (kind < LARGE_FILE_EDITS) {
        const LargeFile& file = large_[random_.below(large_.size())];
        edit_large_file(file, random_);
        large_ms.push_back(delta_update(server, file.path));
        ++figures.large_file_edits;
      } else if (kind < LARGE_FILE_EDITS + NEW_MODULES) {
        add_module(server);
        ++figures.new_modules;
      } else if (kind < LARGE_FILE_EDITS + NEW_MODULES + REMOVED_FILES) {
        remove_file(server);
        ++figures.removed_files;
      } else {
        const fs::path path = random_.chance(0.5) ? hot_[random_.below(hot_.size())]
                                                  : live_[random_.below(live_.size())];
        edit_python_file(path, random_, step);
        python_ms.push_back(delta_update(server, path));
      }
      if (random_.chance(SEARCH_CHANCE)) {
        const auto& queries = search_queries();
        search_ms.push_back(call_ms(server, "search_codebase",
                                    {{"query", queries[random_.below(queries.size())]}}));
      }
      if (step % report_every == 0 || step == settings_.edits) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "%ld/%ld writes, %zu searches, %.0f s, server RssAnon %.1f MiB", step,
                      settings_.edits, search_ms.size(), seconds_since(started),
                      mib(status_kib(server.pid(), "RssAnon")));
        progress(line);
      }
    }
    figures.replay_s = seconds_since(started);
    figures.writes = static_cast<double>(settings_.edits);
    figures.delta_updates = static_cast<double>(python_ms.size() + large_ms.size());
    figures.searches = static_cast<double>(search_ms.size());
    figures.python_delta_p50_ms = median(python_ms);
    figures.large_delta_p50_ms = median(large_ms);
    figures.search_p50_ms = median(search_ms);

    // A server lives on after an agent's last edit: what it learns of the last files it read
    // once they settle (a few seconds) is learned before it stops, as it would be.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    call_ms(server, "search_codebase", {{"query", search_queries()[0]}});
    figures.anon_end_mib = mib(status_kib(server.pid(), "RssAnon"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    figures.anon_idle_mib = mib(status_kib(server.pid(), "RssAnon"));
    figures.hwm_end_mib = mib(status_kib(server.pid(), "VmHWM"));
    server.finish();
  }

 private:
  double delta_update(StdioMcpSession& server, const fs::path& path) {
    Json answer;
    const double ms = call_ms(server, "delta_update", {{"file_path", path.string()}}, &answer);
    if (nurvex::common::get_string(answer, "status") != "delta_applied") {
      throw std::runtime_error("delta_update of " + path.string() + " answered " +
                               nurvex::common::dump_json(answer));
    }
    return ms;
  }

  void add_module(StdioMcpSession& server) {
    const fs::path path =
        tree_ / "history_modules" / ("module_" + std::to_string(++modules_) + ".py");
    fs::create_directories(path.parent_path());
    nurvex::common::write_file_atomic(path, new_module_text(random_));
    call_ms(server, "index_file", {{"file_path", path.string()}});
    live_.push_back(path);
  }

  // Deletes a file outside the hot set and removes it from the store.
  void remove_file(StdioMcpSession& server) {
    std::size_t pick = random_.below(live_.size());
    while (hot_set_.count(live_[pick].string()) > 0) pick = random_.below(live_.size());
    const fs::path path = live_[pick];
    live_.erase(live_.begin() + static_cast<long>(pick));
    fs::remove(path);
    Json answer;
    call_ms(server, "remove_index", {{"file_path", path.string()}}, &answer);
    if (!nurvex::common::get_bool(answer, "result")) {
      throw std::runtime_error("remove_index of " + path.string() + " removed nothing");
    }
  }

  Settings settings_;
  fs::path base_;
  fs::path tree_;
  Random random_;
  std::vector<LargeFile> large_;
  std::vector<fs::path> live_;  // the Python files of the tree
  std::vector<fs::path> hot_;   // the files edited again and again
  std::unordered_set<std::string> hot_set_;
  long modules_ = 0;
};

// The same measures of each root, in the same order: a new server, `nurvex search`, two
// `nurvex index` runs with no file edited, the size on disk. The first run after a history still
// has work of the history's to finish (the vectors that remove_index keeps are dropped, and the
// files edited in the last two seconds read); the second has nothing to do.
StoreFigures measure_store(const std::string& name, const fs::path& tree, const fs::path& root,
                           const fs::path& base) {
  StoreFigures figures;
  progress(name + ": a new server's first search, three times");
  // One first search moves with whatever else the machine does: the figure is the middle one
  // of three new servers. The first of them gives the memory figures and the file count.
  std::vector<double> first_search_ms;
  for (int run = 0; run < 3; ++run) {
    StdioMcpSession server(nurvex_program(), serve_args(root, base / ("data-" + name)), tree,
                           base / ("serve-" + name + ".err"), ANSWER_LIMIT);
    server.initialize();
    first_search_ms.push_back(
        call_ms(server, "search_codebase", {{"query", search_queries()[0]}}));
    if (run == 0) {
      figures.new_server_anon_mib = mib(status_kib(server.pid(), "RssAnon"));
      // A server gives back the memory its calls freed once it has stood idle a moment.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      figures.new_server_idle_anon_mib = mib(status_kib(server.pid(), "RssAnon"));
      Json listing;
      call_ms(server, "list_indexed_files", {{"limit", 1}}, &listing);
      figures.files = static_cast<double>(nurvex::common::get_int(listing, "total"));
    }
    server.finish();
  }
  figures.first_search_ms = median(first_search_ms);
  progress(name + ": nurvex search");
  const auto search = run_command_line_search(tree, root);
  figures.cli_search_s = search.seconds;
  figures.cli_search_peak_mib = mib(search.peak_rss_kib);
  progress(name + ": nurvex index with no file edited");
  const IndexRun first = run_index(tree, root);
  figures.first_index_s = first.run.seconds;
  figures.first_index_peak_mib = mib(first.run.peak_rss_kib);
  progress(name + ": nurvex index with nothing changed, three times");
  // A run of a fraction of a second moves with whatever else the machine does: the middle one.
  std::vector<double> nochange_s;
  std::vector<double> nochange_peak_mib;
  for (int run = 0; run < 3; ++run) {
    const IndexRun again = run_index(tree, root);
    nochange_s.push_back(again.run.seconds);
    nochange_peak_mib.push_back(mib(again.run.peak_rss_kib));
    figures.nochange_indexed = std::max(figures.nochange_indexed, again.indexed);
  }
  figures.nochange_s = median(nochange_s);
  figures.nochange_peak_mib = median(nochange_peak_mib);
  figures.disk_mib = disk_mib(root);
  figures.registry_mib = registry_mib(root);
  return figures;
}

// The figures of both roots side by side, with their ratio and target.
class SideBySide {
 public:
  explicit SideBySide(benchmark::State& state) : state_(state) {}

  void add(const std::string& name, double history, std::optional<double> fresh,
           const std::string& target = "") {
    state_.counters[name + "_history"] = history;
    std::optional<double> ratio;
    if (fresh) {
      state_.counters[name + "_fresh"] = *fresh;
      if (*fresh > 0) ratio = history / *fresh;
      if (ratio) state_.counters[name + "_ratio"] = *ratio;
    }
    rows_.push_back({name, history, fresh, ratio, target});
  }

  void print(const Settings& settings) const {
    std::fprintf(stderr,
                 "\nstore after %ld writes at %ldx (seed %llu) beside a fresh index of the same "
                 "tree (the machine may be loaded by other work):\n",
                 settings.edits, settings.scale, static_cast<unsigned long long>(settings.seed));
    std::fprintf(stderr, "  %-28s %12s %12s %8s   %s\n", "figure", "history", "fresh", "ratio",
                 "target");
    for (const auto& row : rows_) {
      const std::string fresh = row.fresh ? number(*row.fresh, "%.3f") : "-";
      const std::string ratio = row.ratio ? number(*row.ratio, "%.2f") : "-";
      std::fprintf(stderr, "  %-28s %12.3f %12s %8s   %s\n", row.name.c_str(), row.history,
                   fresh.c_str(), ratio.c_str(), row.target.c_str());
    }
  }

 private:
  static std::string number(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }

  struct Row {
    std::string name;
    double history;
    std::optional<double> fresh;
    std::optional<double> ratio;
    std::string target;
  };
  benchmark::State& state_;
  std::vector<Row> rows_;
};

std::string held(bool holds) { return holds ? "  (holds)" : "  (missed)"; }

void report(const HistoryFigures& run, const StoreFigures& history, const StoreFigures& fresh,
            const IndexRun& fresh_index, benchmark::State& state, SideBySide& table) {
  std::fprintf(stderr, "\nthe history and the fresh index:\n");
  for (const auto& [name, value] :
       std::vector<std::pair<const char*, double>>{{"index_initial_s", run.initial_index_s},
                                                   {"replay_s", run.replay_s},
                                                   {"writes", run.writes},
                                                   {"delta_updates", run.delta_updates},
                                                   {"large_file_edits", run.large_file_edits},
                                                   {"new_modules", run.new_modules},
                                                   {"removed_files", run.removed_files},
                                                   {"searches", run.searches},
                                                   {"python_delta_p50_ms", run.python_delta_p50_ms},
                                                   {"large_delta_p50_ms", run.large_delta_p50_ms},
                                                   {"search_p50_ms", run.search_p50_ms},
                                                   {"serve_anon_start_MiB", run.anon_start_mib},
                                                   {"serve_hwm_end_MiB", run.hwm_end_mib},
                                                   {"index_fresh_s", fresh_index.run.seconds}}) {
    state.counters[name] = value;
    std::fprintf(stderr, "  %-28s %12.3f\n", name, value);
  }
  const double allowed = 1.5 * history.new_server_anon_mib + 64;
  char target[120];
  std::snprintf(target, sizeof target, "<= 1.5 x restarted + 64 = %.1f", allowed);
  table.add("serve_running_anon_MiB", run.anon_end_mib, std::nullopt,
            target + held(run.anon_end_mib <= allowed));
  table.add("serve_restarted_anon_MiB", history.new_server_anon_mib, fresh.new_server_anon_mib);
  table.add("serve_running_idle_anon_MiB", run.anon_idle_mib, std::nullopt, "");
  table.add("serve_restarted_idle_anon_MiB", history.new_server_idle_anon_mib,
            fresh.new_server_idle_anon_mib);
  const auto ratio_target = [](double history_value, double fresh_value) {
    return "ratio <= 1.3" + held(history_value <= 1.3 * fresh_value);
  };
  table.add("search_first_new_server_ms", history.first_search_ms, fresh.first_search_ms,
            ratio_target(history.first_search_ms, fresh.first_search_ms));
  table.add("index_first_s", history.first_index_s, fresh.first_index_s,
            "drops the vectors of removed files");
  table.add("index_first_peak_MiB", history.first_index_peak_mib, fresh.first_index_peak_mib);
  table.add("index_nochange_s", history.nochange_s, fresh.nochange_s,
            ratio_target(history.nochange_s, fresh.nochange_s));
  table.add("index_nochange_peak_MiB", history.nochange_peak_mib, fresh.nochange_peak_mib,
            ratio_target(history.nochange_peak_mib, fresh.nochange_peak_mib));
  table.add("index_nochange_indexed", history.nochange_indexed, fresh.nochange_indexed, "0 files");
  table.add("cli_search_s", history.cli_search_s, fresh.cli_search_s);
  table.add("cli_search_peak_MiB", history.cli_search_peak_mib, fresh.cli_search_peak_mib);
  table.add("files", history.files, fresh.files, "the same");
  table.add("root_disk_MiB", history.disk_mib, fresh.disk_mib);
  table.add("registry_MiB", history.registry_mib, fresh.registry_mib,
            "grows with history: every entry is kept");
}

void run_history(const Settings& settings, benchmark::State& state) {
  const Scratch scratch;
  const fs::path history_root = scratch.base / "root-history";
  const fs::path fresh_root = scratch.base / "root-fresh";
  for (const char* folder :
       {"tree", "root-history", "root-fresh", "data-history", "data-restarted", "data-fresh"}) {
    fs::remove_all(scratch.base / folder);
  }
  History history(settings, scratch.base);
  HistoryFigures run;
  history.prepare(history_root, run);
  history.replay(history_root, run);
  const StoreFigures after = measure_store("restarted", history.tree(), history_root, scratch.base);

  progress("nurvex index of the final tree into a fresh root");
  const IndexRun fresh_index = run_index(history.tree(), fresh_root);
  if (fresh_index.run.exit_code != 0) {
    throw std::runtime_error("nurvex index failed: " + tail_of(fresh_index.run.err));
  }
  const StoreFigures fresh = measure_store("fresh", history.tree(), fresh_root, scratch.base);
  SideBySide table(state);
  report(run, after, fresh, fresh_index, state, table);
  table.print(settings);
}

void BM_StoreHistory(benchmark::State& state) {
  if (!fs::is_directory(python_dir())) {
    state.SkipWithError("no corpus folder");
    return;
  }
  nurvex::embedding::testing::FakeEmbeddingService service;
  serve_hashed_vectors(service, DIMENSION);
  for (auto _ : state) {
    try {
      run_history(read_settings(), state);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
    }
  }
}
BENCHMARK(BM_StoreHistory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
