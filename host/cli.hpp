#pragma once
// What every command of the host shares: its exit codes and the way failures are reported on
// standard error. Output goes through standard_output.hpp, whose failures fail the command.
#include <functional>
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace CLI {
class App;
}

namespace nurvex::host {

// 0: done; 1: the operation failed (also when its output could not be written); 2: the command
// line was wrong.
enum ExitCode : int { SUCCESS = 0, FAILURE = 1, USAGE = 2 };

// "nurvex: " + message on standard error, each of its lines printable (common::printable). Names
// and other outside text in a message go in printable or in_quotes, so that a line break they
// hold is escaped too.
void print_error(std::string_view message);

// Runs a command's work and gives its exit code; an error of the project's hierarchy, or memory
// running out, is reported as "nurvex: <command>: <reason>" and gives FAILURE.
int run_command(std::string_view command, const std::function<int()>& work);

using common::in_quotes;

// The agent of a command or client that names none: the name of the working folder (the
// project), or "default" when it has none.
std::string working_folder_name();

// Where the coding commands keep their data and whose data it is: --root and --agent.
struct CodingOptions {
  std::string root = "./.nurvex_coding";
  std::string agent;  // empty: working_folder_name()

  std::string agent_or_default() const { return agent.empty() ? working_folder_name() : agent; }
};
void add_coding_options(CLI::App& command, CodingOptions& options);

// Commands that only read the coding root refuse to create it: throws InvalidInputError
// naming the root when nothing is there yet.
void require_coding_root(const CodingOptions& options);

// Each command adds itself to the program's command line. Its callback runs the command and
// leaves its exit code in exit_code.
void add_chunk_command(CLI::App& app, int& exit_code);
void add_version_command(CLI::App& app, int& exit_code);
void add_serve_command(CLI::App& app, int& exit_code);
void add_index_command(CLI::App& app, int& exit_code);
void add_search_command(CLI::App& app, int& exit_code);
void add_stats_command(CLI::App& app, int& exit_code);
void add_rules_command(CLI::App& app, int& exit_code);

}  // namespace nurvex::host
