#include "mcp/server/fastmcp/fastmcp.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "common/errors.hpp"
#include "common/freed_memory.hpp"
#include "common/log.hpp"
#include "common/memory_reserve.hpp"
#include "mcp/modules.hpp"
#include "mcp/server/fastmcp/argument_check.hpp"
#include "mcp/server/fastmcp/message_writer.hpp"
#include "mcp/server/fastmcp/protocol_version.hpp"
#include "mcp/server/fastmcp/request_queue.hpp"
#include "mcp/wire_text.hpp"

namespace nurvex::mcp::server::fastmcp {

namespace {

using types::Json;
using types::McpError;

const ModuleRegistration MODULE_ENTRY("mcp.server.fastmcp", false,
                                      {"Context", "FastMCP", "ToolFunction"});

const common::Logger& logger() {
  static const common::Logger instance("mcp.server.fastmcp");
  return instance;
}

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// The error answer for what is not a message the server takes.
Incoming rejected(Json id, int code, std::string message) {
  Incoming incoming;
  incoming.rejection = {std::move(id), {code, std::move(message)}};
  return incoming;
}

// One JSON value as a message, or the error answer it gets.
Incoming incoming_of(const Json& value) {
  Incoming incoming;
  try {
    incoming.message = types::parse_message(value);
  } catch (const McpError& error) {
    incoming.rejection = {types::request_id_of(value), error.error()};
  }
  return incoming;
}

// Whether the message wants an answer: a request, or what is answered with an error.
bool wants_answer(const Incoming& incoming) {
  return !incoming.message || std::holds_alternative<types::JSONRPCRequest>(*incoming.message);
}

// The id a notifications/cancelled names, when it names a usable one.
std::optional<Json> cancelled_request(const Incoming& incoming) {
  if (!incoming.message) return std::nullopt;
  const auto* notification = std::get_if<types::JSONRPCNotification>(&*incoming.message);
  if (notification == nullptr || notification->method != "notifications/cancelled") return std::nullopt;
  const Json& params = notification->params;
  if (!params.is_object() || !params.contains("requestId")) return std::nullopt;
  return params.at("requestId");
}

// The request when it is a ping.
const types::JSONRPCRequest* ping_request(const Incoming& incoming) {
  if (!incoming.message) return nullptr;
  const auto* request = std::get_if<types::JSONRPCRequest>(&*incoming.message);
  return request != nullptr && request->method == "ping" ? request : nullptr;
}

bool is_initialize(const Incoming& incoming) {
  if (!incoming.message) return false;
  const auto* request = std::get_if<types::JSONRPCRequest>(&*incoming.message);
  return request != nullptr && request->method == "initialize";
}

// The version an initialize request asks for, when it names one.
std::optional<std::string_view> requested_version(const Incoming& incoming) {
  if (!is_initialize(incoming)) return std::nullopt;
  const auto& request = std::get<types::JSONRPCRequest>(*incoming.message);
  if (!request.params.is_object()) return std::nullopt;
  const auto version = request.params.find("protocolVersion");
  if (version == request.params.end() || !version->is_string()) return std::nullopt;
  return negotiate_protocol_version(version->get_ref<const std::string&>());
}

// A tool's value as the call's result. The value is moved, not copied, into the structured
// content: a tool's answer may hold hundreds of megabytes.
types::CallToolResult result_of(Json&& value) {
  types::CallToolResult result;
  const bool text = value.is_string();
  result.content.push_back({text ? value.get<std::string>() : wire_text(value, 2)});
  if (value.is_object()) {
    result.structured_content = std::move(value);
  } else {
    result.structured_content = Json{{"result", std::move(value)}};
  }
  return result;
}

void require_object_params(const types::JSONRPCRequest& request) {
  if (!request.params.is_object()) {
    throw McpError(types::INVALID_PARAMS, "Invalid params: " + request.method + " takes an object");
  }
}

}  // namespace

struct FastMCP::Session {
  MessageWriter& writer;
  std::optional<types::LoggingLevel> log_level;  // none: the tools do not log to the client
  std::shared_ptr<std::atomic<bool>> cancelled;  // of the request being served

  void notify(std::string_view method, Json params) {
    writer.send(types::JSONRPCNotification{std::string(method), std::move(params)}.to_dict());
  }
};

FastMCP::FastMCP(std::string name, std::string version, std::string instructions)
    : info_{std::move(name), std::move(version)}, instructions_(std::move(instructions)) {}

void FastMCP::add_tool(types::Tool tool, ToolFunction function) {
  if (tool.name.empty()) throw InvalidInputError("a tool needs a name");
  if (tool_index_.contains(tool.name)) throw InvalidInputError("tool '" + tool.name + "' is already added");
  if (!function) throw InvalidInputError("tool '" + tool.name + "' has no function");
  check_input_schema(tool.input_schema);
  tool_index_.emplace(tool.name, tools_.size());
  tools_.push_back({std::move(tool), std::move(function)});
}

std::vector<types::Tool> FastMCP::list_tools() const {
  std::vector<types::Tool> listed;
  for (const auto& registered : tools_) listed.push_back(registered.tool);
  return listed;
}

types::CallToolResult FastMCP::call_tool(const std::string& name, const Json& arguments,
                                         Context& context) const {
  const auto found = tool_index_.find(name);
  if (found == tool_index_.end()) throw McpError(types::INVALID_PARAMS, "Unknown tool: " + name);
  const RegisteredTool& tool = tools_[found->second];
  const Json checked = check_arguments(name, tool.tool.input_schema, arguments);
  try {
    return result_of(tool.function(checked, context));
  } catch (const McpError&) {
    throw;
  } catch (const std::exception& error) {
    const std::string message = error_message(error);
    logger().error("Tool '" + name + "' failed: " + message);
    return {{{message}}, std::nullopt, true};
  } catch (...) {
    logger().error("Tool '" + name + "' failed with an unknown error");
    return {{{"Tool '" + name + "' failed with an unknown error"}}, std::nullopt, true};
  }
}

Json FastMCP::initialize(const Json& params) const {
  const auto requested = params.find("protocolVersion");
  if (requested == params.end() || !requested->is_string()) {
    throw McpError(types::INVALID_PARAMS, "Invalid params: initialize needs \"protocolVersion\" (a string)");
  }
  Json capabilities = Json::object();
  if (client_logging_) capabilities["logging"] = Json::object();
  capabilities["tools"] = {{"listChanged", false}};
  Json result{
      {"protocolVersion", negotiate_protocol_version(requested->get_ref<const std::string&>())},
      {"capabilities", std::move(capabilities)},
      {"serverInfo", info_.to_dict()}};
  if (!instructions_.empty()) result["instructions"] = instructions_;
  return result;
}

Json FastMCP::tools_call(const types::JSONRPCRequest& request, Session& session) const {
  const Json& params = request.params;
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    throw McpError(types::INVALID_PARAMS, "Invalid params: tools/call needs the tool's \"name\" (a string)");
  }
  Json arguments = Json::object();
  if (const auto given = params.find("arguments"); given != params.end() && !given->is_null()) {
    arguments = *given;
  }
  Json progress_token;
  if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    const auto token = meta->find("progressToken");
    if (token != meta->end() && (token->is_string() || token->is_number_integer())) progress_token = *token;
  }
  Context context(request.id, std::move(progress_token),
                  [&session](std::string_view method, Json values) { session.notify(method, std::move(values)); },
                  session.cancelled, session.log_level);
  return call_tool(name->get<std::string>(), arguments, context).to_dict();
}

void FastMCP::set_logging_level(const Json& params, Session& session) const {
  const auto level = params.find("level");
  const auto parsed =
      level != params.end() && level->is_string() ? types::logging_level_from(level->get<std::string>()) : std::nullopt;
  if (!parsed) {
    throw McpError(types::INVALID_PARAMS,
                   "Invalid params: \"level\" must be one of debug, info, notice, warning, error, "
                   "critical, alert, emergency");
  }
  session.log_level = *parsed;
}

Json FastMCP::handle_request(const types::JSONRPCRequest& request, Session& session) const {
  const std::string& method = request.method;
  if (method == "initialize") {
    require_object_params(request);
    return initialize(request.params);
  }
  if (method == "tools/list") {
    Json listed = Json::array();
    for (const auto& registered : tools_) listed.push_back(registered.tool.to_dict());
    return Json{{"tools", std::move(listed)}};
  }
  if (method == "tools/call") {
    require_object_params(request);
    return tools_call(request, session);
  }
  if (method == "logging/setLevel" && client_logging_) {
    require_object_params(request);
    set_logging_level(request.params, session);
    return Json::object();
  }
  throw McpError(types::METHOD_NOT_FOUND, "Method not found: " + method);
}

bool FastMCP::run(std::istream& in, std::ostream& out) {
  MessageWriter writer(out);
  RequestQueue queue;
  // A tied input stream flushes its output before each read, which would race with the writer.
  std::ostream* const tied = in.tie(nullptr);

  // An answer goes to its batch, or on a line of its own.
  const auto answer = [&writer](const Incoming& incoming, const Json& message) {
    if (incoming.batch) {
      incoming.batch->answer(message);
    } else {
      writer.send(message);
    }
  };
  const auto leave_unanswered = [](const Incoming& incoming) {
    if (incoming.batch) incoming.batch->leave_unanswered();
  };

  // Reads the client's messages into the queue until the input ends, calling after_line after
  // each line when it is given.
  const auto read_messages = [&](const std::function<void()>& after_line) {
    // Whether the protocol version of the last initialize read takes batches. The reader knows
    // it before the initialize is answered: a client may send a batch right behind it.
    bool batches = false;
    const auto take = [&](Incoming incoming) {
      if (const auto id = cancelled_request(incoming)) {
        // At once: the request it names may be waiting or running.
        if (const auto dropped = queue.cancel(*id)) leave_unanswered(*dropped);
        return;
      }
      // A ping is answered at once, even while a tool call keeps the serving thread busy.
      if (const auto* ping = ping_request(incoming)) {
        answer(incoming, types::JSONRPCResponse{ping->id, Json::object()}.to_dict());
        return;
      }
      if (const auto version = requested_version(incoming)) batches = takes_batches(*version);
      queue.push(std::move(incoming));
    };
    const auto take_batch = [&](const Json& elements) {
      std::vector<Incoming> messages;
      for (const Json& element : elements) {
        messages.push_back(incoming_of(element));
        // The protocol has the session begin with an initialize of its own.
        if (is_initialize(messages.back())) {
          messages.back() = rejected(element.at("id"), types::INVALID_REQUEST,
                                     "Invalid Request: initialize may not be part of a batch");
        }
      }
      auto batch = std::make_shared<BatchAnswers>(
          writer,
          static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), wants_answer)));
      for (Incoming& message : messages) {
        message.batch = batch;
        take(std::move(message));
      }
    };
    const auto take_line = [&](const std::string& line) {
      Json value;
      try {
        value = common::parse_json(line);
      } catch (const std::bad_alloc& error) {
        take(rejected(nullptr, types::INTERNAL_ERROR, error_message(error)));
        return;
      } catch (const std::exception& error) {
        take(rejected(nullptr, types::PARSE_ERROR, std::string("Parse error: ") + error.what()));
        return;
      }
      if (!value.is_array()) {
        take(incoming_of(value));
      } else if (!batches) {
        take(rejected(nullptr, types::INVALID_REQUEST,
                      "Invalid Request: a batch (JSON array) is taken only under protocol "
                      "version 2025-03-26"));
      } else if (value.empty()) {
        take(rejected(nullptr, types::INVALID_REQUEST, "Invalid Request: an empty batch"));
      } else {
        take_batch(value);
      }
    };
    try {
      std::string line;
      while (std::getline(in, line)) {
        if (is_blank(line)) continue;
        take_line(line);
        if (after_line) after_line();
      }
    } catch (const std::exception& error) {
      logger().error("Reading the client's messages failed: " + error_message(error));
    }
    queue.close();
  };

  Session session{
      writer, client_logging_ ? std::optional(types::LoggingLevel::Debug) : std::nullopt, nullptr};
  const auto serve = [&](const Incoming& incoming) {
    if (!incoming.message) {
      answer(incoming, incoming.rejection.to_dict());
      return;
    }
    // Notifications (notifications/initialized among them) need nothing from us; cancellations
    // were taken by the reader.
    const auto* request = std::get_if<types::JSONRPCRequest>(&*incoming.message);
    if (request == nullptr) return;  // a notification, or an answer to a request we never sent
    if (writer.failed()) {           // nobody reads the answers any more
      queue.finish_running();
      return;
    }
    // Room for the unwinding of a call that runs out of memory (a failed call gave it back).
    common::hold_memory_reserve();
    session.cancelled = incoming.cancelled;
    Json reply;
    try {
      reply = types::JSONRPCResponse{request->id, handle_request(*request, session)}.to_dict();
    } catch (const McpError& error) {
      reply = types::JSONRPCError{request->id, error.error()}.to_dict();
    } catch (const std::exception& error) {
      const std::string message = error_message(error);
      logger().error("Request '" + request->method + "' failed: " + message);
      reply = types::JSONRPCError{request->id, {types::INTERNAL_ERROR, message}}.to_dict();
    }
    queue.finish_running();
    if (incoming.cancelled->load()) {
      leave_unanswered(incoming);
      return;
    }
    try {
      answer(incoming, reply);
    } catch (const std::bad_alloc&) {
      // No room to write the answer (a call that ran out of memory left little): what was freed
      // is given back and a short error goes in its place. The server goes on either way.
      reply = Json();
      common::give_back_freed_memory();
      try {
        answer(incoming, types::JSONRPCError{request->id, {types::INTERNAL_ERROR, "out of memory"}}
                             .to_dict());
      } catch (const std::bad_alloc&) {
      }
    }
  };

  std::thread reader;
  try {
    reader = std::thread(read_messages, std::function<void()>());
  } catch (const std::system_error& error) {
    // No thread to be had (a process limit): this one reads a line, then answers what it
    // brought, so a ping waits behind a running call.
    logger().warning(std::string("Cannot start a thread to read the client's messages (") +
                     error.code().message() + "): reading and answering one line at a time");
    read_messages([&] {
      while (const auto incoming = queue.pop_waiting()) serve(*incoming);
    });
  }
  while (const auto incoming = queue.pop()) serve(*incoming);
  if (reader.joinable()) reader.join();
  in.tie(tied);
  return !writer.failed();
}

bool FastMCP::run_stdio() { return run(std::cin, std::cout); }

}  // namespace nurvex::mcp::server::fastmcp
