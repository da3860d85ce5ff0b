#pragma once
// The protocol's message and content types: JSON-RPC 2.0 messages as they travel over the
// wire, the tool description and tool result, and the prompt message types. Each type knows
// its wire form (to_dict); incoming JSON is sorted into the message kinds by parse_message.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"

namespace nurvex::mcp::types {

using Json = common::Json;

// Protocol versions this library speaks, newest first. A client asking for one of them gets it;
// any other request is answered with the newest.
inline constexpr std::string_view LATEST_PROTOCOL_VERSION = "2025-06-18";
inline constexpr std::array<std::string_view, 3> SUPPORTED_PROTOCOL_VERSIONS = {
    "2025-06-18", "2025-03-26", "2024-11-05"};

// The standard JSON-RPC error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

// The error object of a JSON-RPC error answer.
struct ErrorData {
  int code = INTERNAL_ERROR;
  std::string message;
  Json to_dict() const;
};

// A failure that is answered with a JSON-RPC error instead of a result. A tool may throw it to
// reject its arguments (INVALID_PARAMS) rather than report a failed call.
class McpError : public Error {
 public:
  McpError(int code, const std::string& message) : Error(message), error_{code, message} {}
  const ErrorData& error() const { return error_; }

 private:
  ErrorData error_;
};

// A request: it has an id (a string or an integer) and wants one answer.
struct JSONRPCRequest {
  Json id;
  std::string method;
  Json params = Json::object();
  Json to_dict() const;
};

// A notification: no id, no answer.
struct JSONRPCNotification {
  std::string method;
  Json params = Json::object();
  Json to_dict() const;
};

// A successful answer to a request.
struct JSONRPCResponse {
  Json id;
  Json result = Json::object();
  Json to_dict() const&;
  Json to_dict() &&;  // moves the result in: a tool's answer may be large
};

// A failed answer; id is null when the request's id could not be read.
struct JSONRPCError {
  Json id;
  ErrorData error;
  Json to_dict() const;
};

using JSONRPCMessage = std::variant<JSONRPCRequest, JSONRPCNotification, JSONRPCResponse, JSONRPCError>;

// Sorts one parsed JSON value into a message kind. Anything that is not a JSON-RPC 2.0 message
// (not an object, no "jsonrpc": "2.0", a method that is not a string, an id that is neither a
// string nor an integer, params that are not an object or array) throws McpError with
// INVALID_REQUEST; request_id_of then tells which id to answer with.
JSONRPCMessage parse_message(const Json& value);

// The id of a value that looks like a request, or null when it has none that is usable.
Json request_id_of(const Json& value);

// Text content of a tool result or a prompt message.
struct TextContent {
  std::string text;
  Json to_dict() const&;  // {"type": "text", "text": ...}
  Json to_dict() &&;
};

// Prompt messages: a text said by the user or given as the system's instruction.
struct UserMessage {
  TextContent content;
  Json to_dict() const;  // {"role": "user", "content": {...}}
};

struct SystemMessage {
  TextContent content;
  Json to_dict() const;  // {"role": "system", "content": {...}}
};

// Name and version of a server or client.
struct Implementation {
  std::string name;
  std::string version;
  Json to_dict() const;
};

// A tool as tools/list shows it: inputSchema is a JSON Schema of type "object".
struct Tool {
  std::string name;
  std::string description;
  Json input_schema = Json{{"type", "object"}, {"properties", Json::object()}};
  Json to_dict() const;
};

// The result of tools/call: text content, the same value as structured content when there is
// one, and whether the call failed.
struct CallToolResult {
  std::vector<TextContent> content;
  std::optional<Json> structured_content;  // always a JSON object when present
  bool is_error = false;
  Json to_dict() const&;
  Json to_dict() &&;  // moves the content in
};

// Severity of a log message sent to the client, in rising order.
enum class LoggingLevel { Debug, Info, Notice, Warning, Error, Critical, Alert, Emergency };

std::string_view to_string(LoggingLevel level);
// The level of its wire name ("debug" ... "emergency"); nothing for any other text.
std::optional<LoggingLevel> logging_level_from(std::string_view name);

}  // namespace nurvex::mcp::types
