#pragma once
// An MCP server started as a child process and spoken to as a coding client speaks to it:
// JSON-RPC 2.0, one JSON message per line on its standard input and output. Its standard error
// goes to a file. Every answer is awaited with a time limit, so a stalled server fails the run
// instead of hanging it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace nurvex::bench {

class StdioMcpSession {
 public:
  // Starts `program` with `args` in `working_dir`; the environment is inherited.
  StdioMcpSession(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_dir, const std::filesystem::path& error_file,
                  std::chrono::seconds answer_limit);
  // A server still running is killed.
  ~StdioMcpSession();
  StdioMcpSession(const StdioMcpSession&) = delete;
  StdioMcpSession& operator=(const StdioMcpSession&) = delete;

  pid_t pid() const { return child_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

  // Sends a request and gives its answer (the whole message); messages without that id are
  // passed over. Throws std::runtime_error when no answer comes within the limit.
  common::Json request(const std::string& method,
                       const common::Json& params = common::Json::object());
  void notify(const std::string& method);
  // initialize with protocol version 2025-06-18, then the notifications/initialized notification.
  common::Json initialize();
  // tools/call; gives the tool's structured result. Throws std::runtime_error for an error
  // answer or a result marked isError.
  common::Json call_tool(const std::string& name, const common::Json& arguments);

  // tools/call, with the answer read as it comes and let go, unparsed (what a client does with
  // a very large answer is not the server's cost); gives its length in bytes. Throws
  // std::runtime_error for an error answer or a result marked isError.
  std::size_t call_tool_unparsed(const std::string& name, const common::Json& arguments);

  // Closes the server's input and waits for it to end; gives its peak resident memory in KiB.
  long finish();

 private:
  void send(const common::Json& message);
  common::Json next_message();
  std::string next_line();
  // Waits for the server's output until the deadline (then throws) and reads what has come into
  // `into`: the bytes read, or 0 when the wait or the read was interrupted.
  std::size_t read_some(std::chrono::steady_clock::time_point deadline, char* into,
                        std::size_t size);

  pid_t child_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  std::string buffered_;
  std::size_t scanned_ = 0;  // bytes of buffered_ known to hold no line end
  long long next_id_ = 1;
  std::chrono::seconds answer_limit_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace nurvex::bench
