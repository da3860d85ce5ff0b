#pragma once
// What every command of the host shares: its exit codes and the way failures are reported on
// standard error. Output goes through standard_output.hpp, whose failures fail the command.
#include <string_view>

namespace CLI {
class App;
}

namespace nurvex::host {

// 0: done; 1: the operation failed (also when its output could not be written); 2: the command
// line was wrong.
enum ExitCode : int { SUCCESS = 0, FAILURE = 1, USAGE = 2 };

// "nurvex: " + message on standard error.
void print_error(std::string_view message);

// Each command adds itself to the program's command line. Its callback runs the command and
// leaves its exit code in exit_code.
void add_chunk_command(CLI::App& app, int& exit_code);
void add_version_command(CLI::App& app, int& exit_code);
void add_serve_command(CLI::App& app, int& exit_code);

}  // namespace nurvex::host
