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

struct ServeOptions {
  std::string root = "./.nurvex_coding";
  std::string agent;  // empty: the name of the working folder
};

// The agent of a client that names none: the project folder the client started us in.
std::string working_folder_name() {
  std::error_code failed;
  const auto name = std::filesystem::current_path(failed).filename().string();
  return failed || name.empty() ? "default" : name;
}

int serve(const ServeOptions& options) {
  const std::string agent = options.agent.empty() ? working_folder_name() : options.agent;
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
  auto options = std::make_shared<ServeOptions>();
  command->add_option("--root", options->root, "coding root folder")->capture_default_str();
  command->add_option("--agent", options->agent,
                      "agent id of tool calls that give none (default: the working folder's name)");
  command->callback([options, &exit_code] { exit_code = serve(*options); });
}

}  // namespace nurvex::host
