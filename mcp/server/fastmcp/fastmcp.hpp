#pragma once
// The MCP server: a name, a table of tools, and the protocol over stdio (JSON-RPC 2.0, one
// message per line). It answers initialize (with protocol version negotiation), ping,
// tools/list, tools/call and, when its tools log to the client, logging/setLevel; takes
// notifications/initialized and notifications/cancelled; takes JSON-RPC batches in a session of
// a protocol version that has them; answers malformed input with the standard JSON-RPC errors
// and goes on serving until its input ends. Only protocol messages go to the output; the library
// logs to standard error.
#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "mcp/server/fastmcp/context.hpp"
#include "mcp/types.hpp"

namespace nurvex::mcp::server::fastmcp {

// A tool's body: takes the checked arguments (defaults filled in) and gives its result value.
// An object is sent as the result's text (JSON) and its structured content; any other value is
// sent as text and as {"result": value}. An exception becomes a result with isError and the
// exception's message; a types::McpError becomes a JSON-RPC error answer instead.
using ToolFunction = std::function<types::Json(const types::Json& arguments, Context& context)>;

class FastMCP {
 public:
  explicit FastMCP(std::string name, std::string version = "1.0.0", std::string instructions = {});

  const std::string& name() const { return info_.name; }

  // Lets the tools send log messages to the client (Context::log): initialize then advertises
  // the logging capability and logging/setLevel sets the least level sent. Without it a
  // context's log messages go nowhere and logging/setLevel is an unknown method.
  void enable_client_logging() { client_logging_ = true; }

  // Adds a tool. Its input schema must be an object schema (see argument_check.hpp); a name
  // given twice, an empty name or an unusable schema throws InvalidInputError.
  void add_tool(types::Tool tool, ToolFunction function);

  // The tools in the order they were added.
  std::vector<types::Tool> list_tools() const;

  // Runs one tool as tools/call does: checks the arguments (McpError with INVALID_PARAMS for a
  // tool that does not exist or arguments that do not fit), then calls it.
  types::CallToolResult call_tool(const std::string& name, const types::Json& arguments,
                                  Context& context) const;

  // Serves the protocol on these streams until the input ends; the tools run on the calling
  // thread, one at a time, in the order their requests came (those of a batch in the batch's
  // order), while a ping is answered at once by the thread that reads the input. A batch is
  // answered with one array once each of its requests is answered or cancelled. False when an
  // answer could not be written (the client went away); the input is still read to its end then.
  bool run(std::istream& in, std::ostream& out);
  // The same on the process's standard input and output.
  bool run_stdio();

 private:
  struct Session;
  struct RegisteredTool {
    types::Tool tool;
    ToolFunction function;
  };

  types::Json handle_request(const types::JSONRPCRequest& request, Session& session) const;
  types::Json initialize(const types::Json& params) const;
  types::Json tools_call(const types::JSONRPCRequest& request, Session& session) const;
  void set_logging_level(const types::Json& params, Session& session) const;

  types::Implementation info_;
  std::string instructions_;
  bool client_logging_ = false;
  std::vector<RegisteredTool> tools_;
  std::map<std::string, std::size_t, std::less<>> tool_index_;
};

}  // namespace nurvex::mcp::server::fastmcp
