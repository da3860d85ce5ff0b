/*
 * Builds the in-process test server: one FastMCP instance with five tools, each handler taking the
 * call's arguments and Context and returning JSON or throwing. The handlers read optional fields
 * such as b, message and steps with at(), so a call that omits them works only if the arguments
 * reach the handler with the schema defaults filled in; otherwise at() throws. The caller owns the
 * returned server and runs it, as the stdio program does with run_stdio.
 */
#include "tests/mcp/test_server.hpp"

#include <stdexcept>
#include <thread>

namespace nurvex::tests::mcp {

namespace {
using nurvex::mcp::server::fastmcp::Context;
using nurvex::mcp::server::fastmcp::FastMCP;
using nurvex::mcp::types::Json;
}  // namespace

std::unique_ptr<FastMCP> make_test_server() {
  auto server = std::make_unique<FastMCP>("test-server", "0.0.1", "A server for tests.");
  server->enable_client_logging();  // count and wait_for_cancel log to the client
  server->add_tool({"echo", "Gives the text back.",
                    Json::parse(R"({"type": "object", "properties": {"text": {"type": "string"}},
                                    "required": ["text"], "additionalProperties": false})")},
                   [](const Json& arguments, Context&) { return Json{{"text", arguments.at("text")}}; });
  server->add_tool({"add", "Adds two integers.",
                    Json::parse(R"({"type": "object", "properties": {
                                      "a": {"type": "integer"}, "b": {"type": "integer", "default": 1}},
                                    "required": ["a"], "additionalProperties": false})")},
                   [](const Json& arguments, Context&) {
                     // Both operands are read as int64; with b omitted the default applies, so
                     // {"a": 2} gives 3, a bare number rather than an object.
                     return Json(arguments.at("a").get<std::int64_t>() + arguments.at("b").get<std::int64_t>());
                   });
  server->add_tool({"fail", "Always fails with the message.",
                    Json::parse(R"({"type": "object", "properties": {
                                      "message": {"type": "string", "default": "boom"}}})")},
                   [](const Json& arguments, Context&) -> Json {
                     // The exception leaves the handler, so the call ends as an error; an omitted
                     // message gives the text "boom".
                     throw std::runtime_error(arguments.at("message").get<std::string>());
                   });
  server->add_tool({"count", "Counts up, reporting progress.",
                    Json::parse(R"({"type": "object", "properties": {
                                      "steps": {"type": "integer", "default": 3}}})")},
                   [](const Json& arguments, Context& context) {
                     const auto steps = arguments.at("steps").get<std::int64_t>();
                     context.info("counting");
                     for (std::int64_t step = 1; step <= steps; ++step) {
                       // One progress report per step as (step, steps), so steps = 3 sends 1/3,
                       // 2/3 and 3/3; a steps value of 0 or less sends none and still returns.
                       context.report_progress(static_cast<double>(step), static_cast<double>(steps));
                     }
                     return Json{{"steps", steps}};
                   });
  server->add_tool({"wait_for_cancel", "Waits until the client cancels the call.",
                    Json::parse(R"({"type": "object", "properties": {}})")},
                   [](const Json&, Context& context) {
                     context.info("waiting");
                     while (!context.is_cancelled()) std::this_thread::yield();
                     return Json{{"cancelled", true}};
                   });
  return server;
}

}  // namespace nurvex::tests::mcp
