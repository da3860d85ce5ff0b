// The conversation tools in process: their schemas, the agent default, argument errors, and the
// re-ranked search over all of an agent's memories.
#include "host/conversation_tools.hpp"

#include <map>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/nurvex/word_embedding_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

using common::Json;
using conversation::context::ContextManager;
using conversation::retrieval::HybridRetriever;
using mcp::server::fastmcp::Context;
using mcp::server::fastmcp::FastMCP;

class ConversationToolsTest : public ::testing::Test {
 protected:
  ConversationToolsTest() {
    add_conversation_tools(
        server_, [this]() -> ConversationServices& { return services_; }, "agent-x");
  }

  Json call(const std::string& tool, const Json& arguments) {
    Context context;
    const auto result = server_.call_tool(tool, arguments, context);
    EXPECT_FALSE(result.is_error) << result.content.at(0).text;
    return *result.structured_content;
  }

  // The McpError message of a call that the argument check refuses.
  std::string refused(const std::string& tool, const Json& arguments) {
    Context context;
    try {
      server_.call_tool(tool, arguments, context);
    } catch (const mcp::types::McpError& error) {
      EXPECT_EQ(error.error().code, mcp::types::INVALID_PARAMS);
      return error.what();
    }
    ADD_FAILURE() << tool << " accepted " << arguments.dump();
    return {};
  }

  tests::support::TempDir root_;
  tests::nurvex_support::WordEmbeddingService service_;
  std::shared_ptr<ContextManager> manager_ =
      std::make_shared<ContextManager>((root_.path() / "data").string());
  std::shared_ptr<HybridRetriever> retriever_ =
      std::make_shared<HybridRetriever>(std::make_shared<vector_store::LocalVectorStore>(
          (root_.path() / "data").string(), service_.client()));
  ConversationServices services_{manager_, retriever_};
  FastMCP server_{"drellwick"};
};

TEST_F(ConversationToolsTest, ToolsTakeTheServersAgentUnlessTheOperationTakesNone) {
  std::map<std::string, Json> required;
  for (const auto& tool : server_.list_tools()) {
    SCOPED_TRACE(tool.name);
    const Json& schema = tool.input_schema;
    const bool agentless = tool.name == "should_remember" || tool.name == "pre_response_check";
    EXPECT_EQ(schema["properties"].contains("agent_id"), !agentless);
    if (!agentless) {
      EXPECT_EQ(schema["properties"]["agent_id"]["default"], "agent-x");
    }
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_FALSE(tool.description.empty());
    required[tool.name] = schema.value("required", Json::array());
  }
  EXPECT_EQ(required.size(), 21u);
  EXPECT_EQ(required["session_start"], Json::array());
  EXPECT_EQ(required["conversation_checkpoint"], Json::array({"conversation_summary"}));
  EXPECT_EQ(required["add_memory"], Json::array({"memories"}));
  EXPECT_EQ(required["pre_response_check"], Json::array({"user_message", "intended_response_topic"}));
  EXPECT_EQ(required["import_memories"], Json::array({"export_data"}));
  EXPECT_EQ(required["retrieve"], Json::array({"query"}));
}

TEST_F(ConversationToolsTest, OperationsReachTheContextManagerOfTheNamedAgent) {
  const Json started = call("session_start", Json::object());
  EXPECT_EQ(started["message"], "Session started for agent agent-x");
  EXPECT_EQ(call("auto_remember", {{"user_message", "My name is Ann and I prefer green tea"}})["extracted_facts"], 2);
  EXPECT_EQ(call("search_memory", {{"query", "tea"}})["count"], 2);
  EXPECT_EQ(manager_->session("agent-x")->recent_queries, std::vector<std::string>{"tea"});
  EXPECT_EQ(call("list_memories", {{"agent_id", "other"}})["total"], 0);
  EXPECT_EQ(call("list_memories", {{"filter_topic", "PERSON"}})["total"], 1);
  EXPECT_EQ(call("should_remember", {{"message", "I'm Ann and I like tea"}})["recommendations"].size(), 2u);
  EXPECT_EQ(call("am_i_missing_something", {{"about_to_say", "Green tea again"}})["has_issues"], true);
  EXPECT_EQ(call("am_i_missing_something", {{"about_to_say", "Green tea again"}, {"agent_id", ""}})["has_issues"],
            false);

  const Json ended = call("session_end", {{"conversation_summary", "Ann likes tea"}, {"key_points", {"tea"}}});
  EXPECT_EQ(ended["checkpoint_created"], true);
  const Json listed = call("list_dir", {{"path", "checkpoints/sessions"}});
  ASSERT_EQ(listed["count"], 1);
  EXPECT_EQ(call("read_file", {{"path", listed["nodes"][0]["path"]}})["status"], "OK");
  EXPECT_EQ(call("read_file", {{"path", "checkpoints"}}), (Json{{"status", "ERROR"}, {"error", "File not found"}}));

  const Json exported = call("export_memories", Json::object());
  EXPECT_EQ(call("import_memories", {{"agent_id", "copy"}, {"export_data", exported}})["imported"], 2);
  EXPECT_EQ(call("get_folder_stats", {{"agent_id", "copy"}})["total_memories"], 2);
}

TEST_F(ConversationToolsTest, RetrieveRanksAllOfTheAgentsMemories) {
  call("add_memory", {{"memories",
                       {{{"lossless_restatement", "Alice reviewed the travel budget"}, {"persons", {"Alice"}}},
                        {{"lossless_restatement", "Bob booked the trip to Lisbon"}, {"persons", {"Bob"}}},
                        {{"lossless_restatement", "The budget for the trip is small"}}}}});
  call("add_memory", {{"agent_id", "other"}, {"memories", {{{"lossless_restatement", "Bob's budget"}}}}});

  const Json hits = call("retrieve", {{"query", "What did Bob say about the trip"}})["result"];
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["content"], "Bob booked the trip to Lisbon");
  for (const Json& hit : hits) EXPECT_NE(hit["content"], "Bob's budget");
  EXPECT_EQ(call("retrieve", {{"query", "budget"}, {"top_k", 1}})["result"].size(), 1u);
  EXPECT_EQ(call("retrieve", {{"query", "budget"}, {"agent_id", "nobody"}})["result"], Json::array());
}

TEST_F(ConversationToolsTest, BadArgumentsAreRefusedByName) {
  EXPECT_THAT(refused("search_memory", Json::object()), ::testing::HasSubstr("'query'"));
  EXPECT_THAT(refused("search_memory", {{"query", "x"}, {"top_k", 1LL << 40}}), ::testing::HasSubstr("'top_k'"));
  EXPECT_THAT(refused("add_memory", {{"memories", {"text"}}}), ::testing::HasSubstr("'memories[0]'"));
  EXPECT_THAT(refused("should_remember", {{"message", "x"}, {"agent_id", "a"}}),
              ::testing::HasSubstr("'agent_id'"));
  EXPECT_THAT(refused("retrieve", {{"query", "x"}, {"enable_reflection", "yes"}}),
              ::testing::HasSubstr("'enable_reflection'"));
}

}  // namespace
}  // namespace nurvex::host
