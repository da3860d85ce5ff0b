/*
 * Shared helpers for the store benchmarks that start `nurvex` as a child process and measure it.
 * The corpus helpers build and list the Python tree. The run helpers start `index` or `search` and
 * turn their output into numbers or a thrown error. The measuring helpers read a server's memory
 * from /proc, time MCP tool calls and add up disk blocks. serve_hashed_vectors sets an environment
 * variable, so it must run before any child it should affect is started.
 */
#include "store_bench_support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "common/python.hpp"
#include "distinct_copy.hpp"

namespace nurvex::bench {

namespace fs = std::filesystem;
using common::Json;
using tests::support::ProgramResult;

const std::vector<std::string>& search_queries() {
  // Built once on first call; callers pick queries by index, so the order of the list is part of
  // what a run does.
  static const std::vector<std::string> queries = {
      "parse command line arguments and options",
      "read and write zip archives",
      "send an HTTP request with headers",
      "decode base64 encoded data",
      "compile a regular expression pattern",
      "serialize objects to JSON text",
      "format a date and time as text",
      "walk a directory tree recursively",
      "create a temporary file safely",
      "spawn a subprocess and read its output",
      "lock shared state between threads",
      "run coroutines in an event loop",
      "parse an email message header",
      "compute a hash digest of bytes",
      "open a socket connection to a server",
      "log a warning message with a handler",
      "read a configuration file with sections",
      "compress data with gzip",
      "escape text for HTML output",
      "parse an XML document into elements",
      "copy files and preserve permissions",
      "cache the results of a function call",
      "random numbers from a distribution",
      "assertion failure message of a unit test",
      "tokenize source code",
      "encode text as UTF-8 bytes",
      "retry after a timeout error",
      "pretty print nested data structures",
      "query a sqlite database with a cursor",
      "split a URL into its components",
  };
  return queries;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path python_dir() {
  const char* dir = std::getenv("NURVEX_BENCH_PYTHON_DIR");
  // A variable set to the empty string counts as unset.
  return dir && *dir ? fs::path(dir) : fs::path("/usr/lib/python3.11");
}

fs::path copy_python_corpus(const fs::path& target, int scale) {
  // An existing target is returned as it is, without checking what it holds.
  if (fs::exists(target)) return target;
  const fs::path partial = target.string() + ".partial";
  // A leftover `.partial` folder from a run that stopped midway is thrown away before copying
  // again.
  fs::remove_all(partial);
  fs::create_directories(partial);
  const auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  if (scale == 1) {
    fs::copy(python_dir(), partial, options);
  } else {
    for (int n = 0; n < scale; ++n) {
      // Each copy gets a one-letter folder: n = 0 gives `a`, n = 2 gives `c`; only copies after
      // the first are made distinct, under their own name.
      const std::string name(1, static_cast<char>('a' + n));
      fs::copy(python_dir(), partial / name, options);
      if (n > 0) make_chunks_distinct(partial / name, name);
    }
  }
  // The rename comes last, so the target name only ever points at a complete corpus.
  fs::rename(partial, target);
  return target;
}

std::vector<fs::path> python_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // symlink_status, not status: a link to a .py file is left out rather than followed.
    if (entry.symlink_status().type() == fs::file_type::regular &&
        entry.path().extension() == ".py") {
      files.push_back(entry.path().lexically_relative(dir));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

const char* nurvex_program() { return NURVEX_PROGRAM; }

std::string tail_of(const std::string& text) {
  // Keeps the last 2000 characters: a 5000-character text gives substr(3000).
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

ProgramResult run_nurvex(std::vector<std::string> args, const fs::path& working_dir) {
  tests::support::ProgramRun run;
  run.working_dir = working_dir;
  run.args = std::move(args);
  return tests::support::run_program(nurvex_program(), run);
}

IndexRun run_index(const fs::path& project, const fs::path& root) {
  IndexRun index{
      run_nurvex({"index", project.string(), "--root", root.string(), "--agent", AGENT})};
  std::smatch counts;
  // Matches a line such as "indexed 12 files (80 chunks), 2 failed": groups 1 to 3 are 12, 80 and
  // 2. The exit code is not checked here; callers check it.
  static const std::regex SUMMARY("indexed ([0-9]+) files \\(([0-9]+) chunks\\).* ([0-9]+) failed");
  if (!std::regex_search(index.run.out, counts, SUMMARY)) {
    throw std::runtime_error("nurvex index gave no summary: " + index.run.out +
                             tail_of(index.run.err));
  }
  index.indexed = std::stod(counts[1]);
  index.chunks = std::stod(counts[2]);
  index.failed = std::stod(counts[3]);
  return index;
}

ProgramResult run_command_line_search(const fs::path& project, const fs::path& root) {
  ProgramResult search = run_nurvex(
      {"search", COMMAND_LINE_QUERY, "--root", root.string(), "--agent", AGENT}, project);
  if (search.exit_code != 0) {
    throw std::runtime_error("nurvex search failed: " + tail_of(search.err));
  }
  return search;
}

double disk_mib(const fs::path& folder) {
  double bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    // lstat counts a link's own blocks, not its target's; st_blocks is in 512-byte units, and
    // entries that cannot be read are skipped.
    if (lstat(entry.path().c_str(), &info) == 0) bytes += static_cast<double>(info.st_blocks) * 512;
  }
  return bytes / (1024.0 * 1024.0);
}

double status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The prefix test with the colon keeps "VmRSS" from matching a longer field name; stod skips
    // the spaces and stops before " kB".
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  return 0;
}

std::vector<std::string> serve_args(const fs::path& root, const fs::path& data_root) {
  return {"serve", "--root", root.string(), "--agent", AGENT, "--data-root", data_root.string()};
}

double call_ms(StdioMcpSession& server, const std::string& tool, const Json& arguments,
               Json* result) {
  const auto started = Clock::now();
  // call_tool already throws on an error answer or isError; the status check below catches a
  // result that reports failure in its own fields.
  Json answer = server.call_tool(tool, arguments);
  // Only the call itself is timed; the status check and the move are not counted.
  const double ms = seconds_since(started) * 1000;
  if (common::get_string(answer, "status") == "error") {
    throw std::runtime_error(tool + " failed: " + common::dump_json(answer));
  }
  if (result) *result = std::move(answer);
  return ms;
}

void serve_hashed_vectors(embedding::testing::FakeEmbeddingService& service,
                          std::size_t dimension) {
  service.respond_with([dimension](const auto& request, std::size_t) {
    return embedding::testing::hashed_vector_reply(request.body, dimension);
  });
  // Overwrites any earlier value; each program started afterwards inherits it, so this must run
  // before the first child starts.
  setenv("REMOTE_EMBEDDING_URL", service.url().c_str(), 1);
}

}  // namespace nurvex::bench
