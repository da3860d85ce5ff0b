// nurvex serve [--root DIR] [--agent ID]: the coding tools over MCP on standard input and
// output, for AI coding clients that start the program themselves. Standard output carries only
// protocol messages; everything else goes to standard error.
#include <filesystem>
#include <memory>

#include <CLI/CLI.hpp>

#include "coding/api/coding_api.hpp"
#include "common/errors.hpp"
#include "host/cli.hpp"
#include "host/coding_tools.hpp"
#include "mcp/server/fastmcp/fastmcp.hpp"

namespace nurvex::host {

namespace {

int serve(const CodingOptions& options) {
  const std::string agent = options.agent_or_default();
  try {
    coding::api::CodingAPI api(options.root);
    mcp::server::fastmcp::FastMCP server("drellwick", NURVEX_VERSION, CODING_INSTRUCTIONS);
    add_coding_tools(server, api, agent);
    // A failed answer shows again when the program flushes standard output, with its reason.
    return server.run_stdio() ? SUCCESS : FAILURE;
  } catch (const Error& error) {
    print_error(std::string("serve: ") + error.what());
    return FAILURE;
  }
}

}  // namespace

void add_serve_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand(
      "serve", "serve the coding tools over MCP on standard input and output (for AI coding clients)");
  auto options = std::make_shared<CodingOptions>();
  add_coding_options(*command, *options);
  command->callback([options, &exit_code] { exit_code = serve(*options); });
}

}  // namespace nurvex::host
