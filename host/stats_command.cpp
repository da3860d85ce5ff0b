// nurvex stats: the cache_stats tool on the command line, as JSON.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "coding/api/coding_api.hpp"
#include "common/json.hpp"
#include "host/cli.hpp"
#include "host/standard_output.hpp"

namespace nurvex::host {

// The options live in a shared_ptr that the callback captures, so the values CLI11 parses into
// them outlive this function and can be read when the subcommand runs.
void add_stats_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand("stats", "print the agent's cache statistics as JSON");
  auto options = std::make_shared<CodingOptions>();
  add_coding_options(*command, *options);
  command->callback([options, &exit_code] {
    exit_code = run_command("stats", [&] {
      require_coding_root(*options);
      coding::api::CodingAPI api(options->root);
      write_standard_output(common::dump_json(api.cache_stats(options->agent_or_default())) + "\n");
      return SUCCESS;
    });
  });
}

}  // namespace nurvex::host
