#pragma once
// A tiny server for the library's tests, in process and as the program mcp_test_server:
//   echo {text}            -> {"text": text}
//   add {a, b = 1}         -> a + b (not an object: sent as {"result": ...})
//   fail {message = "boom"} -> throws, so the call ends with isError
//   count {steps = 3}      -> progress 1..steps of steps, one info log line, {"steps": steps}
//   wait_for_cancel {}     -> logs "waiting", then waits until the client cancels the call
#include <memory>

#include "mcp/server/fastmcp/fastmcp.hpp"

namespace nurvex::tests::mcp {

std::unique_ptr<nurvex::mcp::server::fastmcp::FastMCP> make_test_server();

}  // namespace nurvex::tests::mcp
