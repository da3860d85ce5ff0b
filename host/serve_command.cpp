// nurvex serve [--project DIR] [--root DIR] [--data-root DIR] [--agent ID]: the coding and
// conversation tools over MCP on standard input and output, for AI coding clients that start the
// program themselves. Standard output carries only protocol messages; everything else goes to
// standard error.
//
// Many clients start their servers in "/" or the home folder, whatever folder the user works in:
// --project makes the server work as if started in DIR (the folder whose files the tools may
// read, the default agent, the default roots, every relative path).
//
// The server answers the handshake and the tool list at once, whatever the size of the stores:
// each half (the coding API, the conversation memory) is opened by the first call of one of its
// tools. A half that cannot be opened fails its own tools with the reason and leaves the other
// half and the server running. Once the working folder is renamed or deleted, both halves fail
// their tools, naming it (working_folder.hpp).
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "coding/api/coding_api.hpp"
#include "common/stderr_lines.hpp"
#include "common/errors.hpp"
#include "common/freed_memory.hpp"
#include "host/cli.hpp"
#include "host/coding_tools.hpp"
#include "host/conversation_memory.hpp"
#include "host/conversation_tools.hpp"
#include "host/open_on_first_use.hpp"
#include "host/tool_read_files.hpp"
#include "host/working_folder.hpp"
#include "mcp/server/fastmcp/fastmcp.hpp"

namespace nurvex::host {

namespace {

struct ServeOptions {
  CodingOptions coding;
  std::string data_root = conversation::context::DEFAULT_ROOT_PATH;
  std::optional<std::string> project;  // none: the folder the server was started in
};

// Makes the project folder the working folder, before anything reads it (no thread runs yet).
void enter_project(const std::string& project) {
  if (::chdir(project.c_str()) != 0) {
    throw IoError("cannot serve the project folder " + in_quotes(project) + ": " +
                  std::generic_category().message(errno));
  }
}

int serve(const ServeOptions& options) {
  // A client may leave standard error a pipe it never reads: a full one must not stop the serving.
  common::never_wait_for_stderr();
  // A server lives for days: what its calls free must serve the next ones.
  common::share_allocator_arenas();
  if (options.project) enter_project(*options.project);
  // A folder renamed or deleted under the server fails the calls that would store anything.
  const WorkingFolder folder;
  // A tool's path comes from a language model: only files inside the working folder are read.
  OpenOnFirstUse<coding::api::CodingAPI> coding("the coding memory", [root = options.coding.root] {
    return std::make_shared<coding::api::CodingAPI>(root, coding::api::SourceReads::WorkingFolderOnly);
  });
  OpenOnFirstUse<ConversationServices> conversation("the conversation memory", [&options] {
    return open_conversation_memory(options.data_root, options.coding.root);
  });
  mcp::server::fastmcp::FastMCP server(
      "drellwick", NURVEX_VERSION,
      std::string(CODING_INSTRUCTIONS) + " " + CONVERSATION_INSTRUCTIONS);
  const std::string agent = options.coding.agent_or_default();
  // What the tools read is learned for the next `nurvex index`, which then need not read it.
  ToolReadFiles files_read(options.coding.root);
  // What a call freed serves the next one; it goes back to the system once calls pause.
  common::IdleMemoryReturn memory_return;
  add_coding_tools(
      server,
      [&coding, &folder]() -> coding::api::CodingAPI& {
        folder.check();
        return coding.get();
      },
      agent, [&files_read](const std::string& path) { files_read.note(path); }, &memory_return);
  add_conversation_tools(
      server,
      [&conversation, &folder]() -> ConversationServices& {
        folder.check();
        return conversation.get();
      },
      agent);
  // A failed answer shows again when the program flushes standard output, with its reason.
  return server.run_stdio() ? SUCCESS : FAILURE;
}

}  // namespace

void add_serve_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand(
      "serve",
      "serve the coding and conversation tools over MCP on standard input and output (for AI coding clients)");
  auto options = std::make_shared<ServeOptions>();
  command->add_option(
      "--project", options->project,
      "serve as if started in this folder (for clients that start servers elsewhere); relative "
      "paths, --root and --data-root included, are taken in it");
  add_coding_options(*command, options->coding);
  command->add_option("--data-root", options->data_root, "conversation memory folder")
      ->capture_default_str();
  command->callback(
      [options, &exit_code] { exit_code = run_command("serve", [&] { return serve(*options); }); });
}

}  // namespace nurvex::host
