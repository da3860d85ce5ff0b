/*
 * Converts between raw JSON values and the protocol's message structs. parse_message sorts an
 * object into request, notification, response or error and throws McpError with INVALID_REQUEST
 * for anything else. Each struct's to_dict builds the JSON that is sent. The rvalue to_dict
 * overloads move their fields out, and the const ones copy the object and then call them, so large
 * results are moved when the caller owns them. Logging levels map to names through one table
 * indexed by the enum value.
 */
#include "mcp/types.hpp"

#include <utility>

#include "mcp/modules.hpp"

namespace nurvex::mcp::types {

namespace {

const ModuleRegistration MODULE_ENTRY(
    "mcp.types", false,
    {"CallToolResult", "ErrorData", "INTERNAL_ERROR", "INVALID_PARAMS", "INVALID_REQUEST",
     "Implementation", "JSONRPCError", "JSONRPCMessage", "JSONRPCNotification", "JSONRPCRequest",
     "JSONRPCResponse", "LATEST_PROTOCOL_VERSION", "LoggingLevel", "METHOD_NOT_FOUND", "McpError",
     "PARSE_ERROR", "SUPPORTED_PROTOCOL_VERSIONS", "SystemMessage", "TextContent", "Tool",
     "UserMessage"});

// JSON-RPC allows string and number ids; the protocol narrows numbers to integers.
bool is_usable_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

// Order must match LoggingLevel's values: to_string and logging_level_from both convert by index,
// so notice is index 2 both ways.
constexpr std::array<std::string_view, 8> LEVEL_NAMES = {
    "debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};

}  // namespace

Json ErrorData::to_dict() const { return Json{{"code", code}, {"message", message}}; }

Json JSONRPCRequest::to_dict() const {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

Json JSONRPCNotification::to_dict() const {
  return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

Json JSONRPCResponse::to_dict() const& { return JSONRPCResponse(*this).to_dict(); }

Json JSONRPCResponse::to_dict() && {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

Json JSONRPCError::to_dict() const {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", error.to_dict()}};
}

// Gives the id for an error answer: a non-object, or an id that is missing or neither string nor
// integer, yields null, so {"id": 1.5} is answered with id null.
Json request_id_of(const Json& value) {
  if (value.is_object()) {
    const auto id = value.find("id");
    if (id != value.end() && is_usable_id(*id)) return *id;
  }
  return nullptr;
}

JSONRPCMessage parse_message(const Json& value) {
  if (!value.is_object()) throw McpError(INVALID_REQUEST, "Invalid Request: a message must be a JSON object");
  const auto version = value.find("jsonrpc");
  // Compares the JSON value with a string, so a numeric 2.0 fails here too.
  if (version == value.end() || *version != "2.0") {
    throw McpError(INVALID_REQUEST, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
  }
  const auto id = value.find("id");
  const bool has_id = id != value.end();
  if (has_id && !is_usable_id(*id)) {
    throw McpError(INVALID_REQUEST, "Invalid Request: \"id\" must be a string or an integer");
  }
  const auto method = value.find("method");
  // A method makes it a request or a notification, whatever result or error it also holds.
  if (method != value.end()) {
    if (!method->is_string()) throw McpError(INVALID_REQUEST, "Invalid Request: \"method\" must be a string");
    // Absent params become an empty object, so a parsed message's params is an object or an array.
    Json params = Json::object();
    if (const auto given = value.find("params"); given != value.end()) {
      if (!given->is_object() && !given->is_array()) {
        throw McpError(INVALID_REQUEST, "Invalid Request: \"params\" must be an object or an array");
      }
      params = *given;
    }
    if (has_id) return JSONRPCRequest{*id, method->get<std::string>(), std::move(params)};
    return JSONRPCNotification{method->get<std::string>(), std::move(params)};
  }
  // An answer to a request of ours.
  if (has_id && value.contains("result")) return JSONRPCResponse{*id, value.at("result")};
  // Also reached for an error with no id; a code that is not an integer or a message that is not a
  // string keeps ErrorData's default.
  if (value.contains("error")) {
    const Json& error = value.at("error");
    ErrorData data;
    if (error.is_object()) {
      if (const auto code = error.find("code"); code != error.end() && code->is_number_integer()) {
        data.code = code->get<int>();
      }
      if (const auto message = error.find("message"); message != error.end() && message->is_string()) {
        data.message = message->get<std::string>();
      }
    }
    return JSONRPCError{has_id ? *id : Json(nullptr), std::move(data)};
  }
  throw McpError(INVALID_REQUEST, "Invalid Request: a message needs a \"method\", a \"result\" or an \"error\"");
}

Json TextContent::to_dict() const& { return TextContent(*this).to_dict(); }

Json TextContent::to_dict() && { return Json{{"type", "text"}, {"text", std::move(text)}}; }

Json UserMessage::to_dict() const { return Json{{"role", "user"}, {"content", content.to_dict()}}; }

Json SystemMessage::to_dict() const { return Json{{"role", "system"}, {"content", content.to_dict()}}; }

Json Implementation::to_dict() const { return Json{{"name", name}, {"version", version}}; }

Json Tool::to_dict() const {
  return Json{{"name", name}, {"description", description}, {"inputSchema", input_schema}};
}

Json CallToolResult::to_dict() const& { return CallToolResult(*this).to_dict(); }

Json CallToolResult::to_dict() && {
  Json items = Json::array();
  for (auto& item : content) items.push_back(std::move(item).to_dict());
  Json result = common::object_with_room(3);
  result["content"] = std::move(items);
  if (structured_content) result["structuredContent"] = std::move(*structured_content);
  // isError is written even when false.
  result["isError"] = is_error;
  return result;
}

// Indexes the table by the enum value, so Warning gives "warning".
std::string_view to_string(LoggingLevel level) { return LEVEL_NAMES[static_cast<std::size_t>(level)]; }

// Linear search with an exact, case-sensitive match, so "Info" gives nullopt.
std::optional<LoggingLevel> logging_level_from(std::string_view name) {
  for (std::size_t i = 0; i < LEVEL_NAMES.size(); ++i) {
    if (LEVEL_NAMES[i] == name) return static_cast<LoggingLevel>(i);
  }
  return std::nullopt;
}

}  // namespace nurvex::mcp::types
