// The host program: serves the library's operations over MCP and offers a small command line.
#include <csignal>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "host/cli.hpp"
#include "host/huge_pages.hpp"
#include "host/standard_descriptors.hpp"
#include "host/standard_output.hpp"

namespace nurvex::host {
namespace {

int run(int argc, char** argv) {
  CLI::App app("nurvex: a persistent local memory of code for AI coding agents", "nurvex");
  app.require_subcommand(0, 1);
  int exit_code = SUCCESS;
  add_index_command(app, exit_code);
  add_search_command(app, exit_code);
  add_stats_command(app, exit_code);
  add_rules_command(app, exit_code);
  add_chunk_command(app, exit_code);
  add_serve_command(app, exit_code);
  add_version_command(app, exit_code);
  auto* help_command = app.add_subcommand("help", "print this text");
  const std::string usage = app.help();  // once a subcommand is chosen, help() describes it alone
  help_command->callback([&] { write_standard_output(usage); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream help;
    std::ostringstream problem;
    const int code = app.exit(error, help, problem);
    if (code == 0) {  // --help
      write_standard_output(help.str());
      return SUCCESS;
    }
    std::string message = problem.str().empty() ? error.what() : problem.str();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    print_error(message);
    return USAGE;
  }
  if (argc < 2) {
    print_error("a command is needed\n" + usage);
    return USAGE;
  }
  return exit_code;
}

}  // namespace
}  // namespace nurvex::host

int main(int argc, char** argv) {
  nurvex::host::open_closed_standard_descriptors();
  if (argc > 1 && nurvex::host::command_holds_large_heap(argv[1])) {
    nurvex::host::restart_with_huge_pages(argv);
  }
  // A reader that goes away must make our writes fail (exit 1), not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  return nurvex::host::finish_standard_output(nurvex::host::run(argc, argv));
}
