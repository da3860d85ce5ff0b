#pragma once
// Runs a program as a child process for a test or a benchmark: in a given working directory,
// with changes to the environment, as another user, a text on its standard input, and its
// standard output and error collected, with how long it ran and its peak memory.
// The streams go through files, so a chatty child can never block on a full pipe.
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
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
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

inline ProgramResult run_program(const std::string& program, const ProgramRun& run = {}) {
  const TempDir streams("nurvex-run");
  const auto in_path = streams.path() / "stdin";
  const auto out_path = streams.path() / "stdout";
  const auto err_path = streams.path() / "stderr";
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

  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = open(in_file.c_str(), O_RDONLY);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || (run.user && !become_user(*run.user)) || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  ProgramResult result;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.peak_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = read_whole_file(out_path);
  result.err = read_whole_file(err_path);
  return result;
}

// The text's lines, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace nurvex::tests::support
