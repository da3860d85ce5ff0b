// The project walk of `nurvex index` against `git status --ignored` on the same tree. Trees (each
// a fresh git repository made in a temporary folder):
//   - deep300: 300 nested folders, an ignored file "x" in each and a kept file in every tenth,
//     under "**/**/x";
//   - deep40x5 and deep100x5: the same at depth 40 and 100 under "**/**/**/**/**/x", whose
//     matches git tries many ways (git status takes minutes at depth 100, so that tree runs
//     without it);
//   - wide: 200 folders of 100 files with everyday extensions under a .gitignore of 40 everyday
//     patterns.
// Counters: git_s (git status --ignored -uall), walk_s (the walk in process), walk_over_git and,
// for the deep trees, index_s: `nurvex index` as a process into a fresh coding root against a
// loopback embedding service, and index_over_git. On the deep trees the rules are the walk's
// cost: walk_over_git and index_over_git are held to 3 at most. On the wide tree the walk's cost
// is opening each kept file for the binary check, which git status does not do.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_embedding_service.hpp"
#include "host/project_files.hpp"
#include "tests/support/real_git.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nurvex::tests::support::TempDir;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct Tree {
  std::string name;
  bool with_git = true;    // git status runs on it
  bool with_index = true;  // `nurvex index` runs on it
};

// Makes the tree's files under `work` (a repository already) and its .gitignore.
void make_tree(const std::string& name, const fs::path& work) {
  const auto deep = [&work](const std::string& pattern, int depth) {
    write(work / ".gitignore", pattern + "\n");
    fs::path folder = work;
    for (int level = 1; level <= depth; ++level) {
      folder /= "d";
      write(folder / "x", "ignored\n");
      if (level % 10 == 0) write(folder / "kept.txt", "kept\n");
    }
  };
  if (name == "deep300") {
    deep("**/**/x", 300);
  } else if (name == "deep40x5") {
    deep("**/**/**/**/**/x", 40);
  } else if (name == "deep100x5") {
    deep("**/**/**/**/**/x", 100);
  } else {  // wide
    write(work / ".gitignore",
          "__pycache__/\n*.py[cod]\n*$py.class\n*.so\n.Python\nbuild/\ndevelop-eggs/\ndist/\n"
          "downloads/\neggs/\n.eggs/\nlib64/\nparts/\nsdist/\nvar/\nwheels/\n*.egg-info/\n"
          "*.egg\n*.manifest\n*.spec\npip-log.txt\nhtmlcov/\n.tox/\n.coverage\n.coverage.*\n"
          ".cache\nnosetests.xml\ncoverage.xml\n*.cover\n.hypothesis/\n*.mo\n*.pot\n*.log\n"
          "local_settings.py\ndb.sqlite3\ninstance/\n.webassets-cache\n/docs/_build/\n"
          "node_modules/\n**/tmp/**/*.bak\n");
    const char* const extensions[] = {".py", ".pyc", ".txt", ".log", ".md", ".json", ".so", ".cfg"};
    for (int folder = 0; folder < 200; ++folder) {
      const fs::path at =
          work / ("pkg" + std::to_string(folder / 20)) / ("mod" + std::to_string(folder));
      for (int file = 0; file < 100; ++file) {
        write(at / ("f" + std::to_string(file) + extensions[file % 8]), "x = 1\n");
      }
    }
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_IgnoreRules(benchmark::State& state, Tree tree) {
  const TempDir dir("nurvex-ignore-bench");
  const fs::path home = dir.path() / "home";
  const fs::path work = dir.path() / "work";
  fs::create_directories(home);
  fs::create_directories(work);
  nurvex::tests::support::run_git(work, home, {"init", "-q"});
  make_tree(tree.name, work);
  nurvex::embedding::testing::FakeEmbeddingService service;
  service.respond_with(
      [](const auto&, std::size_t) { return nurvex::embedding::testing::unit_vector_reply(768); });

  for (auto _ : state) {
    double git_s = 0;
    if (tree.with_git) {
      const auto started = Clock::now();
      nurvex::tests::support::run_git(work, home, {"status", "--porcelain", "--ignored", "-uall"});
      git_s = seconds_since(started);
      state.counters["git_s"] = git_s;
    }
    const auto started = Clock::now();
    const nurvex::host::ProjectFiles found =
        nurvex::host::find_project_files({work.string()}, work / ".root");
    const double walk_s = seconds_since(started);
    state.counters["walk_s"] = walk_s;
    state.counters["files"] = static_cast<double>(found.files.size());
    if (tree.with_git) state.counters["walk_over_git"] = walk_s / git_s;
    if (tree.with_index) {
      nurvex::tests::support::ProgramRun run;
      run.working_dir = work;
      run.args = {"index", "--root",
                  (dir.path() / ("root-" + std::to_string(state.iterations()))).string()};
      run.env = nurvex::tests::support::git_environment(home);
      run.env["REMOTE_EMBEDDING_URL"] = service.url();
      const nurvex::tests::support::ProgramResult index =
          nurvex::tests::support::run_program(NURVEX_PROGRAM, run);
      if (index.exit_code != 0) state.SkipWithError(("nurvex index failed: " + index.err).c_str());
      state.counters["index_s"] = index.seconds;
      if (tree.with_git) state.counters["index_over_git"] = index.seconds / git_s;
    }
    state.SetIterationTime(walk_s);
  }
}

const bool registered = [] {
  for (const Tree& tree : {Tree{"deep300"}, Tree{"deep40x5"}, Tree{"deep100x5", false, true},
                           Tree{"wide", true, false}}) {
    benchmark::RegisterBenchmark(("BM_IgnoreRules/" + tree.name).c_str(), BM_IgnoreRules, tree)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
