/*
 * Drives the FastMCP server through whole sessions of line-delimited JSON-RPC: each request is one
 * input line, and each answer or notification is one output line. Most tests give a fixed list of
 * lines to a fresh server from make_test_server and parse everything it wrote. The concurrency
 * tests run the server on a thread over an InputPipe and OutputLines, so pings, cancellations and
 * batches can arrive while a tool is still running. Together the tests cover: version negotiation,
 * JSON-RPC errors for malformed lines, argument checks, progress and log notifications,
 * cancellation, batches and the run's result when output fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/log.hpp"
#include "mcp/server/fastmcp/fastmcp.hpp"
#include "tests/mcp/stream_pipe.hpp"
#include "tests/mcp/test_server.hpp"

namespace nurvex::mcp::server::fastmcp {
namespace {

using types::Json;
using ::testing::ElementsAre;

// Every request carries params, an empty object by default.
Json request(const Json& id, const std::string& method, Json params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Arguments default to {}, so a missing argument is reported by the schema check and not as a
// malformed request.
Json call(const Json& id, const std::string& tool, Json arguments = Json::object()) {
  return request(id, "tools/call", Json{{"name", tool}, {"arguments", std::move(arguments)}});
}

// Serves the lines to the test server until they end; the answers in order.
std::vector<Json> serve(FastMCP& server, const std::vector<std::string>& lines, bool* written = nullptr) {
  // A line break follows each line, the last included, so the server reads every request before
  // the input ends.
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  std::istringstream in(input);
  std::ostringstream out;
  // run's result says whether the answers could be written; written receives it when given.
  const bool ok = server.run(in, out);
  if (written != nullptr) *written = ok;
  std::vector<Json> answers;
  std::istringstream produced(out.str());
  // Notifications and answers alike are parsed, in the order they were written.
  for (std::string line; std::getline(produced, line);) answers.push_back(Json::parse(line));
  return answers;
}

std::vector<Json> serve(const std::vector<std::string>& lines) {
  // A new server for each session, so a negotiated version or log level never carries over.
  auto server = tests::mcp::make_test_server();
  return serve(*server, lines);
}

// dump() writes compact JSON, which keeps each message on a single line.
std::string line(const Json& message) { return message.dump(); }

TEST(FastMCP, NegotiatesTheProtocolVersion) {
  // A known version is answered as asked. A later or empty one gets the newest version the server
  // supports.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-06-18", "2025-06-18"},
      {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"},
      {"2099-01-01", "2025-06-18"},
      {"", "2025-06-18"},
  };
  for (const auto& [asked, answered] : cases) {
    SCOPED_TRACE(asked);
    const auto answers = serve({line(request(1, "initialize",
                                             {{"protocolVersion", asked},
                                              {"capabilities", Json::object()},
                                              {"clientInfo", {{"name", "c"}, {"version", "1"}}}}))});
    ASSERT_EQ(answers.size(), 1u);
    // Logging is offered because the test server's tools log to the client; the server in another
    // test, whose tools do not, leaves it out.
    EXPECT_EQ(answers[0], Json::parse(std::string(R"({"jsonrpc": "2.0", "id": 1, "result": {
        "protocolVersion": ")") + answered + R"(",
        "capabilities": {"logging": {}, "tools": {"listChanged": false}},
        "serverInfo": {"name": "test-server", "version": "0.0.1"},
        "instructions": "A server for tests."}})"));
  }
}

TEST(FastMCP, ServesASessionOfToolCalls) {
  // Collects what the server logs for the operator, to check the tool failures below.
  common::LogCapture log;
  const auto answers = serve({
      line(request(1, "initialize", {{"protocolVersion", "2025-06-18"}})),
      R"({"jsonrpc": "2.0", "method": "notifications/initialized"})",
      line(request("p", "ping")),
      line(request(2, "tools/list")),
      line(call(3, "echo", {{"text", "héllo"}})),
      line(call(4, "add", {{"a", 2}})),
      line(call(5, "fail")),
      line(call(6, "fail", {{"message", "disk full"}})),
      line(request(7, "ping")),
  });
  // Nine lines but eight answers: the initialized notification gets none.
  ASSERT_EQ(answers.size(), 8u);
  // Pings are answered as soon as they are read, so their answers may come before earlier ones:
  // the answers in the order of their requests.
  const auto by_id = [&](const Json& id) {
    const auto found =
        std::find_if(answers.begin(), answers.end(), [&](const Json& a) { return a["id"] == id; });
    return found == answers.end() ? Json() : *found;
  };
  EXPECT_EQ(by_id("p"), Json::parse(R"({"jsonrpc": "2.0", "id": "p", "result": {}})"));
  std::vector<Json> in_order;
  for (const Json& id : {Json(1), Json(2), Json(3), Json(4), Json(5), Json(6)})
    in_order.push_back(by_id(id));
  EXPECT_EQ(in_order[0]["result"]["protocolVersion"], "2025-06-18");

  std::vector<std::string> names;
  for (const auto& tool : in_order[1]["result"]["tools"]) names.push_back(tool["name"]);
  EXPECT_THAT(names, ElementsAre("echo", "add", "fail", "count", "wait_for_cancel"));
  EXPECT_EQ(in_order[1]["result"]["tools"][0],
            Json::parse(R"({"name": "echo", "description": "Gives the text back.", "inputSchema": {
                "type": "object", "properties": {"text": {"type": "string"}},
                "required": ["text"], "additionalProperties": false}})"));

  // An object result is sent twice: as structuredContent, and as pretty-printed text. The é is
  // kept as is, not escaped.
  EXPECT_EQ(in_order[2]["result"], Json::parse(R"({
      "content": [{"type": "text", "text": "{\n  \"text\": \"héllo\"\n}"}],
      "structuredContent": {"text": "héllo"}, "isError": false})"));
  // A result that is not an object is wrapped as {"result": ...} for structuredContent, and the
  // text holds the bare value.
  EXPECT_EQ(in_order[3]["result"], Json::parse(R"({
      "content": [{"type": "text", "text": "3"}], "structuredContent": {"result": 3}, "isError": false})"));
  // A tool that throws still answers the request successfully. The result holds isError true and
  // the exception's message, with no structuredContent.
  EXPECT_EQ(in_order[4]["result"],
            Json::parse(R"({"content": [{"type": "text", "text": "boom"}], "isError": true})"));
  EXPECT_EQ(in_order[5]["result"]["content"][0]["text"], "disk full");
  EXPECT_EQ(by_id(7), Json::parse(R"({"jsonrpc": "2.0", "id": 7, "result": {}})"));
  // Failures are logged for the operator on standard error, never on the protocol channel.
  EXPECT_THAT(log.messages(), ElementsAre("Tool 'fail' failed: boom", "Tool 'fail' failed: disk full"));
}

TEST(FastMCP, AnswersMalformedInputWithTheStandardErrorsAndGoesOn) {
  struct Case {
    std::string line;
    Json id;
    int code;  // 0: no answer at all
  };
  // An id is echoed only when the line parsed as an object holding one; otherwise the error's id
  // is null. Notifications of unknown methods, replies to the server and blank lines get no
  // answer.
  const Case cases[] = {
      {"this is not json", nullptr, types::PARSE_ERROR},
      {R"({"jsonrpc": "2.0", "id": 1, "method": "ping")", nullptr, types::PARSE_ERROR},
      {"\xff\xfe", nullptr, types::PARSE_ERROR},
      {"[]", nullptr, types::INVALID_REQUEST},
      {"42", nullptr, types::INVALID_REQUEST},
      {R"({"id": 2, "method": "ping"})", 2, types::INVALID_REQUEST},
      {R"({"jsonrpc": "2.0", "id": 3, "method": ["ping"]})", 3, types::INVALID_REQUEST},
      {R"({"jsonrpc": "2.0", "id": 4, "method": "resources/list"})", 4, types::METHOD_NOT_FOUND},
      {R"({"jsonrpc": "2.0", "id": 5, "method": "tools/call", "params": {"name": "nope"}})", 5,
       types::INVALID_PARAMS},
      {R"({"jsonrpc": "2.0", "id": 6, "method": "tools/call", "params": {"arguments": {}}})", 6,
       types::INVALID_PARAMS},
      {R"({"jsonrpc": "2.0", "id": 7, "method": "tools/call", "params": ["echo"]})", 7, types::INVALID_PARAMS},
      {R"({"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {"name": "echo", "arguments": {}}})", 8,
       types::INVALID_PARAMS},
      {R"({"jsonrpc": "2.0", "id": 9, "method": "tools/call", "params": {"name": "echo", "arguments": 1}})", 9,
       types::INVALID_PARAMS},
      {R"({"jsonrpc": "2.0", "id": 10, "method": "initialize", "params": {}})", 10, types::INVALID_PARAMS},
      {R"({"jsonrpc": "2.0", "id": 11, "method": "logging/setLevel", "params": {"level": "loud"}})", 11,
       types::INVALID_PARAMS},
      {R"({"jsonrpc": "2.0", "method": "notifications/unknown"})", nullptr, 0},
      {R"({"jsonrpc": "2.0", "method": "unknown/method", "params": {}})", nullptr, 0},
      {R"({"jsonrpc": "2.0", "id": 12, "result": {}})", nullptr, 0},
      {"   ", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A ping follows each bad line to show that the server keeps reading after it.
    auto answers = serve({c.line, line(request("next", "ping"))});
    const std::size_t errors = c.code == 0 ? 0 : 1;
    ASSERT_EQ(answers.size(), errors + 1);
    // The ping's answer may come first: it is answered as soon as it is read.
    const Json pong = Json::parse(R"({"jsonrpc": "2.0", "id": "next", "result": {}})");
    const auto answered = std::find(answers.begin(), answers.end(), pong);
    ASSERT_NE(answered, answers.end());
    answers.erase(answered);
    if (errors == 1) {
      EXPECT_EQ(answers[0]["jsonrpc"], "2.0");
      EXPECT_EQ(answers[0]["id"], c.id);
      EXPECT_EQ(answers[0]["error"]["code"], c.code);
      EXPECT_TRUE(answers[0]["error"]["message"].is_string());
    }
  }
}

TEST(FastMCP, ArgumentErrorsNameTheArgument) {
  // Argument errors come back as JSON-RPC errors with the checker's message, not as tool results.
  const auto answers = serve({line(call(1, "add", {{"a", "two"}})), line(call(2, "echo", Json::object()))});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["error"]["message"], "Invalid arguments for tool 'add': 'a' must be an integer, not a string");
  EXPECT_EQ(answers[1]["error"]["message"], "Invalid arguments for tool 'echo': missing required argument 'text'");
}

TEST(FastMCP, ReportsProgressOnlyWhenTheClientGaveAToken) {
  Json with_token = call(1, "count", {{"steps", 2}});
  with_token["params"]["_meta"] = {{"progressToken", "tok"}};
  // The tokened call gives four lines: a log message, progress 1 and 2 of 2, then its answer.
  // Without a token, only the log message and the answer appear.
  const auto answers = serve({line(with_token), line(call(2, "count", {{"steps", 2}}))});
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], Json::parse(R"({"jsonrpc": "2.0", "method": "notifications/message",
                                        "params": {"level": "info", "data": "counting"}})"));
  EXPECT_EQ(answers[1], Json::parse(R"({"jsonrpc": "2.0", "method": "notifications/progress",
                                        "params": {"progressToken": "tok", "progress": 1.0, "total": 2.0}})"));
  EXPECT_EQ(answers[2]["params"]["progress"], 2.0);
  EXPECT_EQ(answers[3]["id"], 1);
  EXPECT_EQ(answers[4]["method"], "notifications/message");
  EXPECT_EQ(answers[5]["id"], 2);
}

TEST(FastMCP, LogMessagesBelowTheClientsLevelAreNotSent) {
  Json counted = call(2, "count", {{"steps", 1}});
  counted["params"]["_meta"] = {{"progressToken", 9}};
  // Under "warning" the info message "counting" is dropped. Progress is not a log message and
  // still comes through, with the integer token echoed as an integer.
  const auto answers = serve({line(request(1, "logging/setLevel", {{"level", "warning"}})), line(counted)});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["result"], Json::object());
  EXPECT_EQ(answers[1]["method"], "notifications/progress");
  EXPECT_EQ(answers[1]["params"]["progressToken"], 9);
  EXPECT_EQ(answers[2]["id"], 2);
}

TEST(FastMCP, AToolMayRejectItsArgumentsWithAProtocolError) {
  FastMCP server("s");
  server.add_tool({"strict", "d"}, [](const Json&, Context&) -> Json {
    // An McpError from a tool becomes a JSON-RPC error with the same code and message, not an
    // isError result.
    throw types::McpError(types::INVALID_PARAMS, "'limit' must not be negative");
  });
  const auto answers = serve(server, {line(call(1, "strict"))});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["error"], Json::parse(R"({"code": -32602, "message": "'limit' must not be negative"})"));
}

TEST(FastMCP, CancellationDropsAWaitingRequestAndStopsTheRunningOne) {
  auto server = tests::mcp::make_test_server();
  tests::mcp::InputPipe in;
  tests::mcp::OutputLines out;
  bool written = false;
  // run is on its own thread so the test can feed lines while a tool blocks.
  std::thread serving([&] { written = server->run(in.stream(), out.stream()); });

  in.write_line(line(call(1, "wait_for_cancel")));
  // wait_for_line(n) blocks until the n-th output line exists. This first line shows tool 1 has
  // started.
  EXPECT_EQ(Json::parse(out.wait_for_line(0))["params"]["data"], "waiting");  // tool 1 runs
  in.write_line(line(call(2, "echo", {{"text", "never"}})));                 // waits behind it
  in.write_line(R"({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 2}})");
  in.write_line(R"({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 1}})");
  in.write_line(R"({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 99}})");
  in.write_line(line(request(3, "ping")));
  // Cancelling 2 drops it before it runs, cancelling 1 stops it, and 99 matches nothing. None of
  // these writes anything, so the ping's answer is the second line.
  EXPECT_EQ(Json::parse(out.wait_for_line(1)), Json::parse(R"({"jsonrpc": "2.0", "id": 3, "result": {}})"));
  in.close();
  serving.join();
  EXPECT_TRUE(written);
  // Only the log line and the ping's answer were written, and no answer for either cancelled call.
  EXPECT_EQ(out.lines().size(), 2u);
}

std::string initialize(const std::string& version) {
  return line(request(0, "initialize", {{"protocolVersion", version}}));
}

// The ids of a batch's answers, in any order: a ping in it is answered before the tool calls.
std::multiset<std::string> ids_of(const Json& answers) {
  std::multiset<std::string> ids;
  // Each id is compared as its JSON text, so the string "a" and a number stay apart; a multiset
  // keeps duplicate ids.
  for (const Json& answer : answers) ids.insert(answer["id"].dump());
  return ids;
}

TEST(FastMCP, AnswersABatchWithAnArrayUnderTheVersionThatHasThem) {
  struct Case {
    const char* what;
    std::string batch;
    std::multiset<std::string> answered;  // ids in the array; empty: no array is sent
  };
  // Under 2025-03-26 a batch gets one array of answers. Notifications and replies to the server
  // get no entry, and an array with no entries is not written. An element that is not a message
  // gets an error with a null id inside the array.
  const Case cases[] = {
      {"a ping and a tool list",
       R"([{"jsonrpc": "2.0", "id": 2, "method": "ping"}, {"jsonrpc": "2.0", "id": 3, "method": "tools/list"}])",
       {"2", "3"}},
      {"notifications get no answer",
       "[" + line(call("a", "add", {{"a", 1}})) +
           R"(, {"jsonrpc": "2.0", "method": "notifications/initialized"}])",
       {"\"a\""}},
      {"an element that is no message gets its error",
       "[7, " + line(call(4, "no_such_tool")) + "]",
       {"null", "4"}},
      {"only notifications", R"([{"jsonrpc": "2.0", "method": "notifications/initialized"}])", {}},
      {"answers to requests of ours", R"([{"jsonrpc": "2.0", "id": 9, "result": {}}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answers = serve({initialize("2025-03-26"), c.batch, line(request("after", "ping"))});
    std::vector<Json> arrays;
    for (const Json& answer : answers) {
      if (answer.is_array()) arrays.push_back(answer);
    }
    // Apart from any array, exactly the initialize answer and the trailing ping's answer.
    ASSERT_EQ(answers.size(), 2 + arrays.size());  // the initialize and the ping
    if (c.answered.empty()) {
      EXPECT_TRUE(arrays.empty());
      continue;
    }
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(ids_of(arrays[0]), c.answered);
  }
  const auto listed =
      serve({initialize("2025-03-26"), "[" + line(call(1, "add", {{"a", 1}})) + ", " +
                                           line(call(2, "echo", {{"text", "t"}})) + "]"});
  ASSERT_EQ(listed.size(), 2u);
  // The tool calls run in the batch's order, and the array holds their answers.
  EXPECT_EQ(listed[1], Json::parse(R"([
      {"jsonrpc": "2.0", "id": 1, "result": {"content": [{"type": "text", "text": "2"}],
                                             "structuredContent": {"result": 2}, "isError": false}},
      {"jsonrpc": "2.0", "id": 2, "result": {"content": [{"type": "text", "text": "{\n  \"text\": \"t\"\n}"}],
                                             "structuredContent": {"text": "t"}, "isError": false}}])"));
}

TEST(FastMCP, RefusesABatchUnlessTheSessionsVersionHasThem) {
  const std::string batch = R"([{"jsonrpc": "2.0", "id": 2, "method": "ping"}])";
  // A batch is refused before initialize, under any version but 2025-03-26, and when a later
  // initialize has replaced that version. An empty batch is refused under every version.
  const std::vector<std::vector<std::string>> sessions = {
      {batch},  // before initialize
      {initialize("2025-06-18"), batch},
      {initialize("2024-11-05"), batch},
      {initialize("2099-01-01"), batch},  // answered with the newest
      {initialize("2025-03-26"), initialize("2025-06-18"), batch},
      {initialize("2025-03-26"), "[]"},  // an empty batch, under any version
  };
  for (const auto& lines : sessions) {
    SCOPED_TRACE(lines.back() + " after " + std::to_string(lines.size() - 1) + " initialize");
    const auto answers = serve(lines);
    // One answer per line; the last is a single INVALID_REQUEST with a null id, not an array.
    ASSERT_EQ(answers.size(), lines.size());
    EXPECT_EQ(answers.back()["id"], nullptr);
    EXPECT_EQ(answers.back()["error"]["code"], types::INVALID_REQUEST);
  }
}

TEST(FastMCP, ABatchWaitsOnlyForTheRequestsThatAreNotCancelled) {
  auto server = tests::mcp::make_test_server();
  tests::mcp::InputPipe in;
  tests::mcp::OutputLines out;
  std::thread serving([&] { server->run(in.stream(), out.stream()); });
  const auto cancel = [](int id) {
    return R"({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": )" +
           std::to_string(id) + "}}";
  };

  in.write_line(initialize("2025-03-26"));
  EXPECT_EQ(Json::parse(out.wait_for_line(0))["id"], 0);
  // The running call is cancelled: the array holds the answer of the one after it.
  in.write_line("[" + line(call(1, "wait_for_cancel")) + ", " + line(call(2, "add", {{"a", 1}})) +
                "]");
  EXPECT_EQ(Json::parse(out.wait_for_line(1))["params"]["data"], "waiting");
  in.write_line(cancel(1));
  // The array holds only id 2; the cancelled call 1 has no entry.
  EXPECT_EQ(ids_of(Json::parse(out.wait_for_line(2))), std::multiset<std::string>{"2"});
  // Both are cancelled, the waiting one first: no array at all.
  in.write_line("[" + line(call(3, "wait_for_cancel")) + ", " + line(call(4, "add", {{"a", 1}})) +
                "]");
  EXPECT_EQ(Json::parse(out.wait_for_line(3))["params"]["data"], "waiting");
  // Call 4 is cancelled while it waits and call 3 while it runs, so no array is written. The next
  // line out is the ping's answer.
  in.write_line(cancel(4));
  in.write_line(cancel(3));
  in.write_line(line(request(5, "ping")));
  EXPECT_EQ(Json::parse(out.wait_for_line(4))["id"], 5);
  in.close();
  serving.join();
  // Five lines: the initialize answer, two "waiting" logs, one array and the ping's answer.
  EXPECT_EQ(out.lines().size(), 5u);
}

TEST(FastMCP, AServerWhoseToolsDoNotLogToTheClientDoesNotOfferLogging) {
  // No enable_client_logging call on this server.
  FastMCP server("s");
  server.add_tool({"talk", "d"}, [](const Json&, Context& context) {
    context.error("not for the client");
    return Json::object();
  });
  const auto answers = serve(
      server, {initialize("2025-06-18"), line(request(1, "logging/setLevel", {{"level", "debug"}})),
               line(call(2, "talk"))});
  // Three answers: context.error sent nothing to the client, and setLevel fails with
  // METHOD_NOT_FOUND because logging is not in the capabilities.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["result"]["capabilities"],
            Json::parse(R"({"tools": {"listChanged": false}})"));
  EXPECT_EQ(answers[1]["error"]["code"], types::METHOD_NOT_FOUND);
  EXPECT_EQ(answers[2]["id"], 2);
}

TEST(FastMCP, AnswersAPingWhileAToolCallRuns) {
  FastMCP server("s");
  server.enable_client_logging();
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  server.add_tool({"block", "d"}, [&](const Json&, Context& context) {
    context.info("blocking");
    std::unique_lock lock(mutex);
    // Only a guard against a hang: the ping's answer releases the call long before.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    return Json::object();
  });
  server.add_tool({"next", "d"}, [](const Json&, Context&) { return Json{{"ran", true}}; });
  tests::mcp::InputPipe in;
  tests::mcp::OutputLines out;
  std::thread serving([&] { server.run(in.stream(), out.stream()); });

  in.write_line(line(call(1, "block")));
  EXPECT_EQ(Json::parse(out.wait_for_line(0))["params"]["data"], "blocking");
  in.write_line(line(call(2, "next")));
  in.write_line(line(request("p", "ping")));
  // The ping is answered while "block" still runs and "next" waits behind it.
  EXPECT_EQ(Json::parse(out.wait_for_line(1)),
            Json::parse(R"({"jsonrpc": "2.0", "id": "p", "result": {}})"));
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so the waiting predicate sees the change before notify_all wakes it.
    released = true;
  }
  changed.notify_all();
  // Tool calls still run one at a time, in order.
  EXPECT_EQ(Json::parse(out.wait_for_line(2))["id"], 1);
  EXPECT_EQ(Json::parse(out.wait_for_line(3))["result"]["structuredContent"],
            Json::parse(R"({"ran": true})"));
  in.close();
  serving.join();
}

TEST(FastMCP, EndsCleanlyAtTheEndOfInput) {
  bool written = false;
  auto server = tests::mcp::make_test_server();
  // Empty input writes nothing and still returns true.
  EXPECT_TRUE(serve(*server, {}, &written).empty());
  EXPECT_TRUE(written);
  // A last line without a line break and lines ended by CR LF are read as well.
  std::istringstream in(line(request(1, "ping")) + "\r\n" + line(request(2, "ping")));
  std::ostringstream out;
  EXPECT_TRUE(server->run(in, out));
  // Both pings are answered: a CR LF ending and a missing final line break are both read. Each
  // answer is compact and ends in "\n".
  EXPECT_EQ(out.str(), R"({"jsonrpc":"2.0","id":1,"result":{}})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":2,"result":{}})"
                       "\n");
}

TEST(FastMCP, StopsRunningToolsOnceTheAnswersCannotBeWritten) {
  auto server = tests::mcp::make_test_server();
  std::istringstream in(line(request(1, "ping")) + "\n" + line(call(2, "wait_for_cancel")) + "\n");
  std::ostringstream out;
  // With badbit set, every write fails; run then returns false instead of waiting on
  // wait_for_cancel.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(server->run(in, out));  // returns: the waiting tool never ran
}

TEST(FastMCP, AddToolRefusesDuplicatesAndUnusableSchemas) {
  FastMCP server("s");
  const auto body = [](const Json&, Context&) { return Json::object(); };
  server.add_tool({"t", "d"}, body);
  // Refused, in order: a repeated name, an empty name, a schema of type string, and a null body.
  // Only the first tool stays listed.
  EXPECT_THROW(server.add_tool({"t", "d"}, body), InvalidInputError);
  EXPECT_THROW(server.add_tool({"", "d"}, body), InvalidInputError);
  EXPECT_THROW(server.add_tool({"u", "d", Json{{"type", "string"}}}, body), InvalidInputError);
  EXPECT_THROW(server.add_tool({"v", "d"}, nullptr), InvalidInputError);
  EXPECT_EQ(server.list_tools().size(), 1u);
}

}  // namespace
}  // namespace nurvex::mcp::server::fastmcp
