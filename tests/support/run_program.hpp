#pragma once
// Runs a program as a child process for a test or a benchmark: in a given working directory,
// with changes to the environment, as another user, under resource limits, with some of its
// standard descriptors closed, a text on its standard input, and its standard output and error
// collected, with how long it ran and its peak memory. The streams go through files, so a chatty
// child can never block on a full pipe; a test may read them while the child runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged_user.hpp"

extern char** environ;

namespace nurvex::tests::support {

struct ProgramRun {
  std::filesystem::path working_dir = ".";
  std::vector<std::string> args;
  std::string input;  // standard input; the child reads end of file after it
  // Variables to set; std::nullopt removes one from the inherited environment.
  std::map<std::string, std::optional<std::string>> env;
  // Run as this user (only a test running as root can take on another one).
  std::optional<UserIds> user;
  // Resource limits (setrlimit: resource, soft and hard limit) set before the user is taken on.
  std::vector<std::pair<int, rlim_t>> limits;
  // Standard descriptors (0, 1, 2) the child starts with closed.
  std::vector<int> closed;
};

struct ProgramResult {
  int exit_code = -1;  // -1 when a signal ended the child
  int signal = 0;
  std::string out;
  std::string err;
  double seconds = 0;     // from the start of the child to its end
  long peak_rss_kib = 0;  // the child's peak resident memory
};

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A child started by start_program, running until finish_program waits for it.
struct StartedProgram {
  pid_t pid = -1;
  std::unique_ptr<TempDir> streams = std::make_unique<TempDir>("nurvex-run");
  std::chrono::steady_clock::time_point started;

  std::filesystem::path err_path() const { return streams->path() / "stderr"; }
  std::filesystem::path out_path() const { return streams->path() / "stdout"; }
  // What the child wrote to standard error so far.
  std::string err_so_far() const { return read_whole_file(err_path()); }
};

inline StartedProgram start_program(const std::string& program, const ProgramRun& run = {}) {
  StartedProgram started;
  const auto in_path = started.streams->path() / "stdin";
  const auto out_path = started.out_path();
  const auto err_path = started.err_path();
  std::ofstream(in_path, std::ios::binary) << run.input;

  // Everything the child needs is built before the fork: after it only system calls run.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    if (run.env.count(item.substr(0, item.find('='))) == 0) env_text.push_back(item);
  }
  for (const auto& [name, value] : run.env) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  std::vector<char*> argv;
  for (auto& item : argv_text) argv.push_back(item.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);
  const std::string dir = run.working_dir.string();
  const std::string in_file = in_path.string();
  const std::string out_file = out_path.string();
  const std::string err_file = err_path.string();

  started.started = std::chrono::steady_clock::now();
  started.pid = fork();
  if (started.pid < 0) throw std::runtime_error("fork failed");
  if (started.pid == 0) {
    const int in = open(in_file.c_str(), O_RDONLY);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    for (const auto& [resource, limit] : run.limits) {
      const rlimit both{limit, limit};
      if (setrlimit(resource, &both) != 0) _exit(127);
    }
    if (run.user && !become_user(*run.user)) _exit(127);
    for (const int fd : run.closed) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return started;
}

// Waits for the child to end and collects what it wrote.
inline ProgramResult finish_program(const StartedProgram& started) {
  int status = 0;
  rusage usage{};
  while (wait4(started.pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  ProgramResult result;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started.started).count();
  result.peak_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = read_whole_file(started.out_path());
  result.err = read_whole_file(started.err_path());
  return result;
}

inline ProgramResult run_program(const std::string& program, const ProgramRun& run = {}) {
  return finish_program(start_program(program, run));
}

// The text's lines, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace nurvex::tests::support
