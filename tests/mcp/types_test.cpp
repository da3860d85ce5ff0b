/*
 * Checks how parse_message sorts already-parsed JSON into the JSON-RPC variant alternatives, or
 * refuses it with an McpError of code INVALID_REQUEST. On the same refused inputs, request_id_of
 * shows which id an error reply could still carry. The remaining tests compare to_dict output with
 * literal JSON and map logging level names in both directions.
 */
#include "mcp/types.hpp"

#include <gtest/gtest.h>

namespace nurvex::mcp::types {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(ParseMessage, SortsWellFormedMessagesByKind) {
  const auto request = parse_message(parse(R"({"jsonrpc": "2.0", "id": 7, "method": "ping"})"));
  ASSERT_TRUE(std::holds_alternative<JSONRPCRequest>(request));
  EXPECT_EQ(std::get<JSONRPCRequest>(request).id, 7);
  // A request without params gets an empty object, not null.
  EXPECT_EQ(std::get<JSONRPCRequest>(request).params, Json::object());

  // A string id is kept as a string, and given params are kept as they are.
  const auto named = parse_message(parse(R"({"jsonrpc": "2.0", "id": "a", "method": "x", "params": {"k": 1}})"));
  EXPECT_EQ(std::get<JSONRPCRequest>(named).id, "a");
  EXPECT_EQ(std::get<JSONRPCRequest>(named).params, parse(R"({"k": 1})"));

  const auto notification = parse_message(parse(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})"));
  ASSERT_TRUE(std::holds_alternative<JSONRPCNotification>(notification));
  EXPECT_EQ(std::get<JSONRPCNotification>(notification).method, "notifications/initialized");

  // A response and an error share id and jsonrpc; the result key or the error key decides the
  // kind.
  EXPECT_TRUE(std::holds_alternative<JSONRPCResponse>(
      parse_message(parse(R"({"jsonrpc": "2.0", "id": 1, "result": {}})"))));
  const auto error = parse_message(parse(R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -1, "message": "m"}})"));
  ASSERT_TRUE(std::holds_alternative<JSONRPCError>(error));
  EXPECT_EQ(std::get<JSONRPCError>(error).error.code, -1);
  EXPECT_EQ(std::get<JSONRPCError>(error).error.message, "m");
}

TEST(ParseMessage, RefusesWhatIsNotJsonRpcAndKeepsTheIdToAnswerWith) {
  struct Case {
    const char* text;
    Json id;  // what request_id_of finds
  };
  // An integer or string id survives even when the rest is refused (no jsonrpc, version 1.0, a
  // non-string method, non-object params, no method), but a non-object message or a null,
  // fractional or object id gives null.
  const Case cases[] = {
      {R"([1, 2])", nullptr},
      {R"("ping")", nullptr},
      {R"({"id": 1, "method": "ping"})", 1},
      {R"({"jsonrpc": "1.0", "id": 2, "method": "ping"})", 2},
      {R"({"jsonrpc": "2.0", "id": 3, "method": 5})", 3},
      {R"({"jsonrpc": "2.0", "id": null, "method": "ping"})", nullptr},
      {R"({"jsonrpc": "2.0", "id": 1.5, "method": "ping"})", nullptr},
      {R"({"jsonrpc": "2.0", "id": {"x": 1}, "method": "ping"})", nullptr},
      {R"({"jsonrpc": "2.0", "id": "s", "method": "ping", "params": 3})", "s"},
      {R"({"jsonrpc": "2.0", "id": 4})", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = parse(c.text);
    try {
      parse_message(value);
      ADD_FAILURE() << "accepted";
    } catch (const McpError& error) {
      // Each refusal must be INVALID_REQUEST rather than a parse error, since every text here is
      // valid JSON.
      EXPECT_EQ(error.error().code, INVALID_REQUEST);
    }
    EXPECT_EQ(request_id_of(value), c.id);
  }
}

TEST(Types, WireForms) {
  EXPECT_EQ(UserMessage{{"hi"}}.to_dict(), parse(R"({"role": "user", "content": {"type": "text", "text": "hi"}})"));
  EXPECT_EQ(SystemMessage{{"be brief"}}.to_dict(),
            parse(R"({"role": "system", "content": {"type": "text", "text": "be brief"}})"));
  EXPECT_EQ((JSONRPCError{nullptr, {PARSE_ERROR, "Parse error"}}.to_dict()),
            parse(R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})"));
  // structuredContent is written whenever it is set, even as an empty object.
  EXPECT_EQ((CallToolResult{{{"{}"}}, Json::object(), false}.to_dict()),
            parse(R"({"content": [{"type": "text", "text": "{}"}], "structuredContent": {}, "isError": false})"));
  // With no structured content the key is left out entirely.
  EXPECT_EQ((CallToolResult{{{"bad"}}, std::nullopt, true}.to_dict()),
            parse(R"({"content": [{"type": "text", "text": "bad"}], "isError": true})"));
  // A tool built without a schema gets an empty object schema.
  EXPECT_EQ((Tool{"t", "d"}.to_dict()),
            parse(R"({"name": "t", "description": "d", "inputSchema": {"type": "object", "properties": {}}})"));
}

TEST(Types, LoggingLevelNames) {
  EXPECT_EQ(to_string(LoggingLevel::Warning), "warning");
  EXPECT_EQ(logging_level_from("emergency"), LoggingLevel::Emergency);
  EXPECT_EQ(logging_level_from("debug"), LoggingLevel::Debug);
  // Name lookup is case-sensitive, and an unknown name gives an empty optional rather than
  // throwing.
  EXPECT_FALSE(logging_level_from("Warning"));
  EXPECT_FALSE(logging_level_from("verbose"));
}

}  // namespace
}  // namespace nurvex::mcp::types
