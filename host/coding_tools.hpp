#pragma once
// The coding tools that `nurvex serve` offers: one per public operation of CodingAPI, named as
// the operation and taking its parameter names, each with a JSON Schema and a description that
// tells a coding agent when to call it. agent_id is optional in every tool and defaults to the
// server's agent.
#include <functional>
#include <string>

#include "coding/api/coding_api.hpp"
#include "common/freed_memory.hpp"
#include "mcp/server/fastmcp/fastmcp.hpp"

namespace nurvex::host {

// The coding API that a tool call works on; the server opens it on the first call that asks.
using CodingApiSource = std::function<coding::api::CodingAPI&()>;

// Told the path of each file a tool read from disk to index it, once the call is done.
using FileReadByTool = std::function<void(const std::string& path)>;

// Each call counts as one for memory_return, when given (the server gives freed memory back once
// calls pause).
void add_coding_tools(mcp::server::fastmcp::FastMCP& server, CodingApiSource api,
                      const std::string& default_agent, FileReadByTool file_read = {},
                      common::IdleMemoryReturn* memory_return = nullptr);

// What the server tells a client about itself when it connects.
extern const char* const CODING_INSTRUCTIONS;

}  // namespace nurvex::host
