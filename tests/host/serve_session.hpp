#pragma once
// One `nurvex serve` session as a client writes it all at once on the server's standard input:
// the handshake, then tool calls; the server answers each and ends at the end of its input.
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/python.hpp"
#include "tests/support/run_program.hpp"

namespace nurvex::host::testing {

struct ToolCall {
  std::string name;
  common::Json arguments = common::Json::object();
};

struct ToolAnswer {
  bool is_error = true;
  std::string text;     // the first text content: the result as JSON, or the error message
  common::Json result;  // the structured result, when there is one
};

// The lines of the session: initialize, the initialized notification, one request per call.
inline std::string serve_input(const std::vector<ToolCall>& calls) {
  using common::Json;
  std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = static_cast<int>(i + 1);
    request["method"] = "tools/call";
    request["params"] = Json::object();
    request["params"]["name"] = calls[i].name;
    request["params"]["arguments"] = calls[i].arguments;
    input += common::dump_json(request, common::JsonStyle::OneLine) + "\n";
  }
  return input;
}

// The answers to the tool calls, in the order of the calls; one that never came is missing.
inline std::vector<ToolAnswer> tool_answers(const std::string& out) {
  using common::Json;
  std::vector<ToolAnswer> answers;
  for (const std::string& line : tests::support::lines_of(out)) {
    const Json message = common::parse_json(line);
    const Json* id = common::find_key(message, "id");
    if (id == nullptr || *id == 0) continue;
    ToolAnswer answer;
    if (const Json* result = common::find_key(message, "result")) {
      answer.is_error = common::get_bool(*result, "isError", false);
      if (const Json* content = common::find_key(*result, "content");
          content != nullptr && !content->empty()) {
        answer.text = common::get_string((*content)[0], "text");
      }
      if (const Json* structured = common::find_key(*result, "structuredContent")) {
        answer.result = *structured;
      }
    } else {
      answer.text = common::dump_json(message, common::JsonStyle::OneLine);
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

}  // namespace nurvex::host::testing
