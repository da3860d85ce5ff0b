// nurvex serve [--root DIR] [--data-root DIR] [--agent ID]: the coding and conversation tools
// over MCP on standard input and output, for AI coding clients that start the program
// themselves. Standard output carries only protocol messages; everything else goes to standard
// error.
#include <memory>

#include <CLI/CLI.hpp>

#include "coding/api/coding_api.hpp"
#include "common/errors.hpp"
#include "conversation/context/context_manager.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"
#include "host/cli.hpp"
#include "host/coding_tools.hpp"
#include "host/conversation_tools.hpp"
#include "mcp/server/fastmcp/fastmcp.hpp"

namespace nurvex::host {

namespace {

struct ServeOptions {
  CodingOptions coding;
  std::string data_root = conversation::context::DEFAULT_ROOT_PATH;
};

int serve(const ServeOptions& options) {
  const std::string agent = options.coding.agent_or_default();
  try {
    coding::api::CodingAPI api(options.coding.root);
    // The process-wide context manager and re-ranker, both on the conversation data root.
    const auto manager = conversation::context::get_olvette(options.data_root);
    const auto retriever = conversation::retrieval::get_retriever(
        std::make_shared<vector_store::LocalVectorStore>(options.data_root));
    mcp::server::fastmcp::FastMCP server("drellwick", NURVEX_VERSION,
                                         std::string(CODING_INSTRUCTIONS) + " " + CONVERSATION_INSTRUCTIONS);
    add_coding_tools(server, api, agent);
    add_conversation_tools(server, manager, retriever, agent);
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
      "serve",
      "serve the coding and conversation tools over MCP on standard input and output (for AI coding clients)");
  auto options = std::make_shared<ServeOptions>();
  add_coding_options(*command, options->coding);
  command->add_option("--data-root", options->data_root, "conversation memory folder")->capture_default_str();
  command->callback([options, &exit_code] { exit_code = serve(*options); });
}

}  // namespace nurvex::host
