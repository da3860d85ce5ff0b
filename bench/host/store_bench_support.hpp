#pragma once
// What the benchmarks of a whole coding root share: the Python corpus they store, the `nurvex`
// program run as a child (index, search) with its time and peak memory, a server's memory
// read from /proc, tool calls over MCP, and the room a folder takes on disk.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "fake_embedding_service.hpp"
#include "stdio_mcp_session.hpp"
#include "tests/support/run_program.hpp"

namespace nurvex::bench {

using Clock = std::chrono::steady_clock;

// The agent every benchmark stores under.
inline constexpr const char* AGENT = "bench";
// What a server may take for one answer before the run fails.
inline constexpr std::chrono::seconds ANSWER_LIMIT{900};

// Questions a coding agent asks of the standard library, for searches.
const std::vector<std::string>& search_queries();
// The question of every `nurvex search` run.
inline constexpr const char* COMMAND_LINE_QUERY = "where is the retry logic of the HTTP client";

double seconds_since(Clock::time_point start);
inline double mib(double kib) { return kib / 1024.0; }

// The Python standard library (/usr/lib/python3.11), or the folder NURVEX_BENCH_PYTHON_DIR names.
std::filesystem::path python_dir();

// The corpus of a size in `target`, copied there unless it already is: 1x is a copy of the Python
// folder, a larger size as many copies side by side (a/ b/ c/ ...), each after the first made
// distinct (distinct_copy.hpp). Built beside its place and renamed into it, so a kept corpus is
// always whole.
std::filesystem::path copy_python_corpus(const std::filesystem::path& target, int scale);

// The regular .py files below `dir` (symbolic links left out), relative to it, sorted.
std::vector<std::filesystem::path> python_files(const std::filesystem::path& dir);

// The `nurvex` program of this build.
const char* nurvex_program();

// The end of a long program output, for an error message.
std::string tail_of(const std::string& text);

// Runs the program with these arguments in `working_dir` and waits for it.
tests::support::ProgramResult run_nurvex(std::vector<std::string> args,
                                         const std::filesystem::path& working_dir = ".");

// `nurvex index PROJECT --root ROOT` and the counts of its summary line.
struct IndexRun {
  tests::support::ProgramResult run;
  double indexed = 0;
  double chunks = 0;
  double failed = 0;
};
IndexRun run_index(const std::filesystem::path& project, const std::filesystem::path& root);

// `nurvex search COMMAND_LINE_QUERY` in `project` on the root; throws when it fails.
tests::support::ProgramResult run_command_line_search(const std::filesystem::path& project,
                                                      const std::filesystem::path& root);

// Space the folder takes on disk (allocated blocks, as du counts them), in MiB.
double disk_mib(const std::filesystem::path& folder);

// A line such as "VmRSS:  123456 kB" of /proc/<pid>/status, in KiB (0 when it has none).
double status_kib(pid_t pid, const std::string& field);

// The arguments of `nurvex serve` on these roots.
std::vector<std::string> serve_args(const std::filesystem::path& root,
                                    const std::filesystem::path& data_root);

// Calls the tool and gives how long its answer took, in milliseconds; an answer with the status
// "error" throws.
double call_ms(StdioMcpSession& server, const std::string& tool, const common::Json& arguments,
               common::Json* result = nullptr);

// Makes the service answer each text with its own vector of `dimension` numbers, and points
// every program the benchmark starts at it (REMOTE_EMBEDDING_URL).
void serve_hashed_vectors(embedding::testing::FakeEmbeddingService& service, std::size_t dimension);

}  // namespace nurvex::bench
