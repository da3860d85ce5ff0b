// nurvex version (also nurvex -V or --version): the program's version.
#include <CLI/CLI.hpp>

#include "host/cli.hpp"
#include "host/standard_output.hpp"

namespace nurvex::host {

void add_version_command(CLI::App& app, int& exit_code) {
  auto print = [&exit_code] {
    write_standard_output("nurvex " NURVEX_VERSION "\n");
    exit_code = SUCCESS;
  };
  app.add_subcommand("version", "print the version")->callback(print);
  app.add_flag_callback("-V,--version", print, "print the version");
}

}  // namespace nurvex::host
