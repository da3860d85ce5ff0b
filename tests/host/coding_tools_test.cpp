/*
 * Tests the tools that add_coding_tools registers on a FastMCP server, calling them through the
 * server as a client would. The fixture builds a CodingAPI under a temporary folder and registers
 * the tools with three things: a getter returning that API, the default agent "agent-x", and a
 * callback that records each path a tool reports reading from disk. The tests cover the input
 * schemas, which agent a call reaches, how fractional and out-of-range limits are handled, how
 * failures come back, and whether tool descriptions match what the tools return.
 */
#include "host/coding_tools.hpp"

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

using common::Json;
using mcp::server::fastmcp::Context;
using mcp::server::fastmcp::FastMCP;

class CodingToolsTest : public ::testing::Test {
 protected:
  // api_ is built from root_, so root_ must stay declared before api_, since members are
  // initialized in declaration order. The getter returns a reference, so every tool call reaches
  // this one api_ object.
  CodingToolsTest() : api_((root_.path() / "coding").string()) {
    add_coding_tools(
        server_, [this]() -> coding::api::CodingAPI& { return api_; }, "agent-x",
        [this](const std::string& path) { read_.push_back(path); });
  }

  // A result flagged as an error fails the test and shows its first text item. The dereference
  // requires every successful tool to return structured content.
  Json call(const std::string& tool, const Json& arguments) {
    Context context;
    const auto result = server_.call_tool(tool, arguments, context);
    EXPECT_FALSE(result.is_error) << result.content.at(0).text;
    return *result.structured_content;
  }

  tests::support::TempDir root_;
  coding::api::CodingAPI api_;
  FastMCP server_{"drellwick"};
  std::vector<std::string> read_;  // the files the tools said they read
};

TEST_F(CodingToolsTest, EveryToolTakesAnOptionalAgentThatDefaultsToTheServersAgent) {
  for (const auto& tool : server_.list_tools()) {
    SCOPED_TRACE(tool.name);
    const Json& schema = tool.input_schema;
    // The agent default is the server's agent and agent_id is never required, so a call may leave
    // it out. additionalProperties false makes the schema refuse unknown arguments.
    EXPECT_EQ(schema["properties"]["agent_id"]["default"], "agent-x");
    EXPECT_EQ(schema["additionalProperties"], false);
    const Json required = schema.value("required", Json::array());
    EXPECT_EQ(std::count(required.begin(), required.end(), "agent_id"), 0);
    EXPECT_FALSE(tool.description.empty());
  }
}

TEST_F(CodingToolsTest, RequiredArgumentsAreThoseWithoutADefaultInTheOperation) {
  std::map<std::string, Json> required;
  // A tool whose schema has no "required" key counts as requiring nothing, the same as an empty
  // array. The expected arrays below also fix the order, as in sha_a before sha_b.
  for (const auto& tool : server_.list_tools()) required[tool.name] = tool.input_schema.value("required", Json::array());
  EXPECT_EQ(required["search_codebase"], Json::array({"query"}));
  EXPECT_EQ(required["get_mem"], Json::array({"query"}));
  EXPECT_EQ(required["index_file"], Json::array({"file_path"}));
  EXPECT_EQ(required["delta_update"], Json::array({"file_path"}));
  EXPECT_EQ(required["summarize_context"], Json::array({"file_path"}));
  EXPECT_EQ(required["compare_snapshots"], Json::array({"sha_a", "sha_b"}));
  EXPECT_EQ(required["invalidate_cache"], Json::array());
  EXPECT_EQ(required["list_indexed_files"], Json::array());
  EXPECT_EQ(required["cache_stats"], Json::array());
  EXPECT_EQ(required["dependency_graph"], Json::array({"file_paths"}));
  EXPECT_EQ(required["usage_analysis"], Json::array({"file_path"}));
  EXPECT_EQ(required["circular_dependency_check"], Json::array());
}

TEST_F(CodingToolsTest, CallsGoToTheServersAgentUnlessTheyNameAnother) {
  for (const char* path : {"a.py", "b.py", "c.py"}) {
    // Passing an empty chunks list stores each file without reading anything from disk, so the
    // stored count is 0.
    EXPECT_EQ(call("index_file", {{"file_path", path}, {"chunks", Json::array()}})["message"],
              "File chunks stored. Count: 0");
  }
  EXPECT_EQ(call("list_indexed_files", Json::object())["total"], 3);
  EXPECT_EQ(call("list_indexed_files", {{"agent_id", "agent-x"}})["total"], 3);
  // Omitting the agent and naming "agent-x" both see the three files, while another agent sees
  // none.
  EXPECT_EQ(call("list_indexed_files", {{"agent_id", "other"}})["total"], 0);
  EXPECT_EQ(call("remove_index", {{"file_path", "c.py"}}), Json::parse(R"({"result": true})"));
  EXPECT_EQ(call("delete_mem", {{"file_path", "c.py"}}), Json::parse(R"({"result": false})"));
}

TEST_F(CodingToolsTest, TheFilesReadFromDiskToIndexThemAreTold) {
  const std::string file = (root_.path() / "mod.py").string();
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before index_file reads it.
  std::ofstream(file) << "def f():\n    return 1\n";
  call("index_file", {{"file_path", file}});
  call("index_file", {{"file_path", "given.py"}, {"chunks", Json::array()}});  // nothing read
  call("delta_update", {{"file_path", file}});
  call("reindex_file", {{"file_path", file}});
  call("search_codebase", {{"query", "f"}});
  call("summarize_context", {{"file_path", file}});
  call("remove_index", {{"file_path", file}});
  // Four of the seven calls report reading the file, each with the path exactly as given. The call
  // that passes its own chunks reports no read.
  EXPECT_EQ(read_, (std::vector<std::string>{file, file, file, file}));
}

TEST_F(CodingToolsTest, LimitAndOffsetAreTruncatedTowardZero) {
  for (const char* path : {"a.py", "b.py", "c.py"}) call("index_file", {{"file_path", path}, {"chunks", Json::array()}});
  const auto files = [](const Json& listed) {
    std::vector<std::string> paths;
    for (const auto& item : listed["items"]) paths.push_back(item["file_path"]);
    return paths;
  };
  using ::testing::ElementsAre;
  // 2.9 becomes a limit of 2. Later, offset 1.7 becomes 1, so with limit 1 only the second file is
  // listed, and offset -0.5 becomes 0, so all three are listed.
  EXPECT_THAT(files(call("list_indexed_files", {{"limit", 2.9}})), ElementsAre("a.py", "b.py"));
  EXPECT_THAT(files(call("list_mems", {{"limit", 1}, {"offset", 1.7}})), ElementsAre("b.py"));
  EXPECT_THAT(files(call("list_indexed_files", {{"offset", -0.5}})), ElementsAre("a.py", "b.py", "c.py"));

  Context context;
  // None of these values is taken as a limit: a string, 1e300, one past the largest signed 64-bit
  // value, and the largest unsigned 64-bit value. call_tool is used directly because these are
  // refused with an McpError exception rather than an error result.
  for (const Json& limit : {Json("2"), Json(1e300), Json::parse("9223372036854775808"),
                            Json::parse("18446744073709551615")}) {
    SCOPED_TRACE(limit.dump());
    try {
      server_.call_tool("list_indexed_files", {{"limit", limit}}, context);
      ADD_FAILURE() << "accepted";
    } catch (const mcp::types::McpError& error) {
      EXPECT_EQ(error.error().code, mcp::types::INVALID_PARAMS);
      EXPECT_THAT(error.what(), ::testing::HasSubstr("'limit'"));
    }
  }
}

TEST_F(CodingToolsTest, ForeseenFailuresAreResultsAndExceptionsAreErrorResults) {
  EXPECT_EQ(call("index_file", {{"file_path", "missing.py"}}),
            Json::parse(R"({"status": "error", "message": "File not found for auto-chunking: missing.py"})"));

  // Storing one file first creates agent-x's store, which is then overwritten below with text that
  // does not parse.
  call("index_file", {{"file_path", "a.py"}, {"chunks", Json::array()}});
  {
    std::ofstream corrupt(root_.path() / "coding" / "agents" / "agent-x" / "file_contexts.json");
    corrupt << "{ not json";
  }
  Context context;
  // The broken store makes the tool throw, and the server turns that into a result with is_error
  // set, no structured content and a message. The later call shows the server still answers other
  // tools.
  const auto failed = server_.call_tool("list_indexed_files", Json::object(), context);
  EXPECT_TRUE(failed.is_error);
  EXPECT_FALSE(failed.structured_content);
  EXPECT_FALSE(failed.content.at(0).text.empty());
  EXPECT_EQ(call("performance_profile", Json::object())["status"], "ok");
}

// The descriptions promise only what the tools return: the fields named for a detailed summary
// are the fields of its entries.
TEST_F(CodingToolsTest, DescriptionsPromiseOnlyWhatTheToolsReturn) {
  std::string description;
  for (const auto& tool : server_.list_tools()) {
    if (tool.name == "summarize_context") description = tool.description;
  }
  const std::string opening = "\"detailed\" (every chunk with its ";
  const auto start = description.find(opening);
  ASSERT_NE(start, std::string::npos) << description;
  const auto from = start + opening.size();
  // If no ')' follows, npos minus from gives a huge count and substr takes the rest of the
  // description. The loops then turn a list such as "name, type and content" into "name type
  // content".
  std::string fields = description.substr(from, description.find(')', from) - from);
  for (const std::string& separator : {std::string(" and "), std::string(", ")}) {
    // Each pass searches again from the start, and each replacement shortens the text, so the loop
    // ends.
    for (auto at = fields.find(separator); at != std::string::npos; at = fields.find(separator)) {
      fields.replace(at, separator.size(), " ");
    }
  }

  const std::string path = (root_.path() / "a.py").string();
  // A single chunk is given with known fields, so the detailed summary has exactly one entry to
  // compare against.
  call("index_file",
       {{"file_path", path}, {"chunks", Json::parse(R"([{"name": "f", "type": "function",
      "content": "line:1 def f(): pass", "start_line": 1, "end_line": 1}])")}});
  const Json detailed = call("summarize_context", {{"file_path", path}, {"verbosity", "detailed"}});
  std::string keys;
  // The keys are joined in the order the entry iterates them, so the description must name the
  // fields in that same order.
  for (const auto& [key, value] : detailed["chunks"].at(0).items())
    keys += (keys.empty() ? "" : " ") + key;
  EXPECT_EQ(fields, keys);

  // No tool reads the files list_directory shows: its description says what they are for.
  for (const auto& tool : server_.list_tools()) {
    if (tool.name == "list_directory") {
      EXPECT_THAT(tool.description, ::testing::HasSubstr("no tool reads them"));
    }
  }
}

}  // namespace
}  // namespace nurvex::host
