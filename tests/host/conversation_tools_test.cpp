// The conversation tools in process: their schemas, the agent default, argument errors, and the
// re-ranked search over all of an agent's memories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "host/conversation_tools.hpp"
#include "tests/nurvex/word_embedding_service.hpp"
#include "tests/support/recording_memory_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

using common::Json;
using conversation::context::ContextManager;
using conversation::retrieval::HybridRetriever;
using mcp::server::fastmcp::Context;
using mcp::server::fastmcp::FastMCP;

// Each test gets a fresh temporary root; the context manager and the retriever's vector store both
// work under its "data" folder. Members are built in declaration order, so root_ and service_
// exist before the manager and retriever that use them, and server_ is built last.
class ConversationToolsTest : public ::testing::Test {
 protected:
  // Registration runs in the body, after every member is built. The getter hands back services_ on
  // each call, and every tool that takes an agent_id defaults it to "agent-x".
  ConversationToolsTest() {
    add_conversation_tools(
        server_, [this]() -> ConversationServices& { return services_; }, "agent-x");
  }

  // Each call gets its own Context. An error result is reported as a failure showing its first
  // text, and the structured content is what the checks compare.
  Json call(const std::string& tool, const Json& arguments) {
    Context context;
    const auto result = server_.call_tool(tool, arguments, context);
    EXPECT_FALSE(result.is_error) << result.content.at(0).text;
    return *result.structured_content;
  }

  // The McpError message of a call that the argument check refuses.
  std::string refused(const std::string& tool, const Json& arguments) {
    Context context;
    // Only an McpError carrying INVALID_PARAMS counts as a refusal. A call that returns normally
    // is marked as a failure and gives back an empty string, so the caller's HasSubstr check fails
    // as well.
    try {
      server_.call_tool(tool, arguments, context);
    } catch (const mcp::types::McpError& error) {
      EXPECT_EQ(error.error().code, mcp::types::INVALID_PARAMS);
      return error.what();
    }
    ADD_FAILURE() << tool << " accepted " << arguments.dump();
    return {};
  }

  // Removed with the fixture, so each test starts with an empty store.
  tests::support::TempDir root_;
  tests::nurvex_support::WordEmbeddingService service_;
  std::shared_ptr<ContextManager> manager_ =
      std::make_shared<ContextManager>((root_.path() / "data").string());
  // The vector store embeds through the word embedding service's client and shares the manager's
  // data folder.
  std::shared_ptr<HybridRetriever> retriever_ =
      std::make_shared<HybridRetriever>(std::make_shared<vector_store::LocalVectorStore>(
          (root_.path() / "data").string(), service_.client()));
  ConversationServices services_{manager_, retriever_};
  FastMCP server_{"drellwick"};
};

// Apart from the two agentless tools, every tool's schema offers agent_id with the registered
// default, and every schema closes additionalProperties.
TEST_F(ConversationToolsTest, ToolsTakeTheServersAgentUnlessTheOperationTakesNone) {
  std::map<std::string, Json> required;
  for (const auto& tool : server_.list_tools()) {
    SCOPED_TRACE(tool.name);
    const Json& schema = tool.input_schema;
    // These two take no agent at all, so their schemas must not list agent_id.
    const bool agentless = tool.name == "should_remember" || tool.name == "pre_response_check";
    EXPECT_EQ(schema["properties"].contains("agent_id"), !agentless);
    if (!agentless) {
      EXPECT_EQ(schema["properties"]["agent_id"]["default"], "agent-x");
    }
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_FALSE(tool.description.empty());
    // value() gives an empty array when a schema has no "required" key, which is why session_start
    // compares equal to Json::array().
    required[tool.name] = schema.value("required", Json::array());
  }
  // The map is keyed by name, so 21 entries means 21 distinct tool names were listed.
  EXPECT_EQ(required.size(), 21u);
  EXPECT_EQ(required["session_start"], Json::array());
  EXPECT_EQ(required["conversation_checkpoint"], Json::array({"conversation_summary"}));
  EXPECT_EQ(required["add_memory"], Json::array({"memories"}));
  EXPECT_EQ(required["pre_response_check"], Json::array({"user_message", "intended_response_topic"}));
  EXPECT_EQ(required["import_memories"], Json::array({"export_data"}));
  EXPECT_EQ(required["retrieve"], Json::array({"query"}));
}

TEST_F(ConversationToolsTest, OperationsReachTheContextManagerOfTheNamedAgent) {
  // No agent_id is given, so the session opens for the default "agent-x".
  const Json started = call("session_start", Json::object());
  EXPECT_EQ(started["message"], "Session started for agent agent-x");
  // One message yields two stored facts, which the next two searches count.
  EXPECT_EQ(call("auto_remember", {{"user_message", "My name is Ann and I prefer green tea"}})["extracted_facts"], 2);
  EXPECT_EQ(call("search_memory", {{"query", "tea"}})["count"], 2);
  // The search query is recorded in the default agent's session.
  EXPECT_EQ(manager_->session("agent-x")->recent_queries, std::vector<std::string>{"tea"});
  // An explicit agent_id replaces the default, and agent "other" has no memories yet.
  EXPECT_EQ(call("list_memories", {{"agent_id", "other"}})["total"], 0);
  // Only one of the two facts carries the PERSON topic.
  EXPECT_EQ(call("list_memories", {{"filter_topic", "PERSON"}})["total"], 1);
  EXPECT_EQ(call("should_remember", {{"message", "I'm Ann and I like tea"}})["recommendations"].size(), 2u);
  EXPECT_EQ(call("am_i_missing_something", {{"about_to_say", "Green tea again"}})["has_issues"], true);
  // An explicit empty agent_id is not replaced by the default, so the check finds no issues there.
  EXPECT_EQ(call("am_i_missing_something", {{"about_to_say", "Green tea again"}, {"agent_id", ""}})["has_issues"],
            false);

  // Ending the session with a summary writes exactly one checkpoint file under
  // checkpoints/sessions.
  const Json ended = call("session_end", {{"conversation_summary", "Ann likes tea"}, {"key_points", {"tea"}}});
  EXPECT_EQ(ended["checkpoint_created"], true);
  const Json listed = call("list_dir", {{"path", "checkpoints/sessions"}});
  ASSERT_EQ(listed["count"], 1);
  // The path comes straight from the listing's node, so list_dir and read_file agree on how paths
  // are spelled.
  EXPECT_EQ(call("read_file", {{"path", listed["nodes"][0]["path"]}})["status"], "OK");
  // Reading a folder is not an error result: it comes back as structured content with status
  // ERROR.
  EXPECT_EQ(call("read_file", {{"path", "checkpoints"}}), (Json{{"status", "ERROR"}, {"error", "File not found"}}));

  const Json exported = call("export_memories", Json::object());
  // The export from agent-x, passed in whole, fills agent "copy" with the same two memories.
  EXPECT_EQ(call("import_memories", {{"agent_id", "copy"}, {"export_data", exported}})["imported"], 2);
  EXPECT_EQ(call("get_folder_stats", {{"agent_id", "copy"}})["total_memories"], 2);
}

TEST_F(ConversationToolsTest, RetrieveRanksAllOfTheAgentsMemories) {
  call("add_memory", {{"memories",
                       {{{"lossless_restatement", "Alice reviewed the travel budget"}, {"persons", {"Alice"}}},
                        {{"lossless_restatement", "Bob booked the trip to Lisbon"}, {"persons", {"Bob"}}},
                        {{"lossless_restatement", "The budget for the trip is small"}}}}});
  // This memory shares "Bob" and "budget" with the queries below, but it belongs to another agent
  // and must never be returned.
  call("add_memory", {{"agent_id", "other"}, {"memories", {{{"lossless_restatement", "Bob's budget"}}}}});

  const Json hits = call("retrieve", {{"query", "What did Bob say about the trip"}})["result"];
  ASSERT_FALSE(hits.empty());
  // The memory that names Bob and the trip ranks first.
  EXPECT_EQ(hits[0]["content"], "Bob booked the trip to Lisbon");
  for (const Json& hit : hits) EXPECT_NE(hit["content"], "Bob's budget");
  // top_k caps the number of hits.
  EXPECT_EQ(call("retrieve", {{"query", "budget"}, {"top_k", 1}})["result"].size(), 1u);
  // An agent with no memories gets an empty array, not an error.
  EXPECT_EQ(call("retrieve", {{"query", "budget"}, {"agent_id", "nobody"}})["result"], Json::array());
}

// A list item that is not text is refused before anything is stored, so one bad call cannot
// break the searches and reports that read persons as names.
TEST_F(ConversationToolsTest, MemoryListsHoldTextsOnly) {
  for (const auto& tool : server_.list_tools()) {
    if (tool.name != "add_memory" && tool.name != "import_memories") continue;
    // add_memory describes items at memories.items; import_memories nests the same item shape one
    // level deeper, under export_data.
    const Json& properties =
        tool.name == "add_memory"
            ? tool.input_schema["properties"]["memories"]["items"]["properties"]
            : tool.input_schema["properties"]["export_data"]["properties"]["memories"]["items"]
                               ["properties"];
    for (const char* list : {"keywords", "persons", "entities"}) {
      EXPECT_EQ(properties[list]["items"], Json({{"type", "string"}})) << tool.name << " " << list;
    }
  }
  // An object inside persons is refused with the full path of the bad element.
  EXPECT_THAT(refused("add_memory", {{"memories",
                                      {{{"lossless_restatement", "Ann met Bob for tea"},
                                        {"persons", {{{"name", "Bob"}}}}}}}}),
              ::testing::HasSubstr("'memories[0].persons[0]' must be a string"));
  // The import's path is prefixed with export_data.
  EXPECT_THAT(refused("import_memories", {{"export_data", {{"memories", {{{"keywords", {1}}}}}}}}),
              ::testing::HasSubstr("'export_data.memories[0].keywords[0]' must be a string"));
  // Both refusals stored nothing.
  EXPECT_EQ(call("list_memories", Json::object())["total"], 0);

  // Null lists are left out, as before.
  EXPECT_EQ(
      call("add_memory",
           {{"memories",
             {{{"lossless_restatement", "Ann met Bob for tea"}, {"persons", nullptr}}}}})["count"],
      1);
  // The memory was stored despite its null persons list and can be retrieved.
  EXPECT_EQ(call("retrieve", {{"query", "Who did Ann meet?"}})["result"].size(), 1u);
  // A null persons list contributes no known person.
  EXPECT_EQ(call("what_do_i_know", Json::object())["known_persons"], Json::array());
}

// A new memory's type is one of the folders that list_dir and get_folder_stats show, and its
// importance lies from 0 to 1, as the description says: any other value refuses the whole call
// by name. An import refuses them too.
TEST_F(ConversationToolsTest, NewMemoriesTakeTheListedTypesAndAnImportanceFromZeroToOne) {
  // The folder names come from list_dir, so the schema's enum is checked against what the store
  // actually shows.
  const Json context_folders = call("list_dir", {{"path", "context"}})["nodes"];
  Json folders = Json::array();
  for (const Json& node : context_folders) folders.push_back(node["name"]);
  // The enum also admits null, which this list appends after the folders.
  folders.push_back(nullptr);
  for (const auto& tool : server_.list_tools()) {
    if (tool.name != "add_memory") continue;
    const Json& item = tool.input_schema["properties"]["memories"]["items"]["properties"];
    EXPECT_EQ(item["memory_type"]["enum"], folders);
    EXPECT_EQ(item["importance"]["minimum"], 0);
    EXPECT_EQ(item["importance"]["maximum"], 1);
    for (const Json& folder : context_folders) {
      // The description names each folder in double quotes.
      EXPECT_THAT(tool.description, ::testing::HasSubstr("\"" + folder["name"].get<std::string>() + "\""));
    }
  }

  // Every bad memory goes second, after a valid one, so each message names index 1 and a partial
  // store would show in the count below.
  const struct {
    Json memory;
    const char* problem;
  } refusals[] = {
      {{{"importance", 5}}, "'memories[1].importance' must be at most 1, not 5"},
      {{{"importance", -3}}, "'memories[1].importance' must be at least 0, not -3"},
      {{{"importance", "high"}}, "'memories[1].importance' must be a number or null, not a string"},
      {{{"memory_type", "bogus"}}, "'memories[1].memory_type' must be one of "},
      {{{"memory_type", "../../etc"}}, "'memories[1].memory_type' must be one of "},
      {{{"memory_type", "Semantic"}}, "'memories[1].memory_type' must be one of "},
  };
  for (const auto& refusal : refusals) {
    Json bad = refusal.memory;
    bad["lossless_restatement"] = "Ann met Bob";
    EXPECT_THAT(refused("add_memory", {{"memories", {{{"lossless_restatement", "Ann likes tea"}}, bad}}}),
                ::testing::HasSubstr(refusal.problem));
  }
  // No refused call stored its valid first memory either.
  EXPECT_EQ(call("get_agent_stats", Json::object())["memories"]["total"], 0);

  Json fine = Json::array();
  for (const Json& folder : folders) fine.push_back({{"lossless_restatement", "typed"}, {"memory_type", folder}});
  // Both bounds are inclusive, and a null importance is accepted.
  for (const Json& importance : {Json(0), Json(1), Json(0.25), Json(nullptr)}) {
    fine.push_back({{"lossless_restatement", "weighed"}, {"importance", importance}});
  }
  // 9 is one memory per enum entry, null included, plus the four importances; so the enum has five
  // entries, four folders and null.
  EXPECT_EQ(call("add_memory", {{"memories", fine}})["count"], 9);
  EXPECT_EQ(call("get_folder_stats", Json::object())["total_memories"], 9);
  // 6 of the 9 land in semantic: the one typed "semantic", the null-typed one, and the four with
  // no type. A missing or null type is therefore stored as semantic.
  EXPECT_EQ(call("list_dir", {{"path", "context/semantic"}})["count"], 6);

  // An import checks its records' values the same way, and stores none of them when one fails.
  const Json exported = {{"memories",
                          {{{"content", "listed"}, {"memory_type", "episodic"}},
                           {{"content", "as it was"}, {"memory_type", "diary"}}}}};
  // An import refusal is not an McpError: the call succeeds and reports status ERROR with a
  // message naming the record.
  const Json imported = call("import_memories", {{"agent_id", "copy"}, {"export_data", exported}});
  EXPECT_EQ(imported["status"], "ERROR");
  EXPECT_THAT(imported["error"].get<std::string>(),
              ::testing::HasSubstr("memories[1]: memory_type must be one of "));
  // The first, valid record was not stored either.
  EXPECT_EQ(call("get_agent_stats", {{"agent_id", "copy"}})["memories"]["total"], 0);
}

// The searches find a memory by its lossless restatement; a "content" given instead is not read,
// so a memory without a restatement refuses the whole call by name rather than store an empty one.
TEST_F(ConversationToolsTest, AMemoryNeedsItsLosslessRestatement) {
  // Each bad memory follows a valid one, so every message names memories[1].
  const struct {
    Json memory;
    const char* problem;
  } refusals[] = {
      {{{"content", "Ann likes tea"}},
       "missing required argument 'memories[1].lossless_restatement'"},
      {{{"lossless_restatement", ""}}, "'memories[1].lossless_restatement' must not be empty"},
      {{{"lossless_restatement", nullptr}},
       "'memories[1].lossless_restatement' must be a string, not null"},
      {{{"lossless_restatement", 5}},
       "'memories[1].lossless_restatement' must be a string, not an integer"},
  };
  for (const auto& refusal : refusals) {
    EXPECT_THAT(
        refused("add_memory",
                {{"memories", {{{"lossless_restatement", "Ann met Bob"}}, refusal.memory}}}),
        ::testing::HasSubstr(refusal.problem));
  }
  // None of the refused calls stored anything.
  EXPECT_EQ(call("get_agent_stats", Json::object())["memories"]["total"], 0);
}

TEST_F(ConversationToolsTest, BadArgumentsAreRefusedByName) {
  // A missing required argument is named.
  EXPECT_THAT(refused("search_memory", Json::object()), ::testing::HasSubstr("'query'"));
  // A 2^40 top_k is refused by name.
  EXPECT_THAT(refused("search_memory", {{"query", "x"}, {"top_k", 1LL << 40}}), ::testing::HasSubstr("'top_k'"));
  // The largest unsigned 64-bit value is refused by name as well.
  EXPECT_THAT(refused("retrieve", {{"query", "x"}, {"top_k", Json::parse("18446744073709551615")}}),
              ::testing::HasSubstr("'top_k'"));
  // A memory given as a plain string rather than an object is refused at its index.
  EXPECT_THAT(refused("add_memory", {{"memories", {"text"}}}), ::testing::HasSubstr("'memories[0]'"));
  // should_remember has no agent_id property and its schema closes additionalProperties, so the
  // argument is named as the problem.
  EXPECT_THAT(refused("should_remember", {{"message", "x"}, {"agent_id", "a"}}),
              ::testing::HasSubstr("'agent_id'"));
  // A string in place of a boolean is refused.
  EXPECT_THAT(refused("retrieve", {{"query", "x"}, {"enable_reflection", "yes"}}),
              ::testing::HasSubstr("'enable_reflection'"));
}

// retrieve has the store search the agent's memories through its own indexes, with the
// re-ranker's weights and depth, instead of reading every memory for each call.
TEST(ConversationToolsRetrieve, AsksTheStoreForHitsWithoutReadingEveryMemory) {
  tests::support::TempDir root;
  // The manager takes ownership of the store; the reference taken just before the move stays valid
  // while the manager is alive and is used to read the recorded calls.
  auto recording = std::make_unique<tests::support::RecordingMemoryStore>(root.path() / "data");
  tests::support::RecordingMemoryStore& store = *recording;
  const auto manager = std::make_shared<ContextManager>(std::move(recording));
  conversation::retrieval::RetrievalConfig config;
  config.final_top_k = 4;
  config.semantic_weight = 0.7;
  config.keyword_weight = 0.3;
  // This vector store gets no embedding client, and the retriever uses the config's weights and
  // final_top_k.
  const auto retriever = std::make_shared<HybridRetriever>(
      std::make_shared<vector_store::LocalVectorStore>((root.path() / "data").string()), config);
  FastMCP server{"drellwick"};
  ConversationServices services{manager, retriever};
  add_conversation_tools(
      server, [&services]() -> ConversationServices& { return services; }, "agent-x");
  // Memories are added straight to the store, bypassing the tools' argument checks.
  for (int i = 0; i < 3; ++i)
    store.add_memory("agent-x", {.content = "Bob booked trip " + std::to_string(i)});
  // Clearing the record leaves only the calls that retrieve makes.
  store.calls.clear();

  Context context;
  const auto result = server.call_tool("retrieve", {{"query", "trip"}}, context);
  ASSERT_FALSE(result.is_error) << result.content.at(0).text;
  EXPECT_EQ((*result.structured_content)["result"].size(), 3u);
  // Any list_memories call made during retrieve must record 1 at index 3.
  for (const Json& listed : store.calls_of("list_memories"))
    EXPECT_EQ(listed[3], 1) << listed.dump();
  // "trip" is a short query: complexity 0.15 gives a depth of 4.
  EXPECT_EQ(store.calls_of("weighted_search_memory"),
            (std::vector<Json>{{"weighted_search_memory", "agent-x", "trip", 4, 0.7, 0.3}}));
}

// With a store that keeps vectors, retrieve ranks by meaning as well: memories that share no
// word with the query still come back, below those that do.
TEST(ConversationToolsRetrieve, RanksByTheStoresVectorsWhenItKeepsThem) {
  tests::support::TempDir root;
  tests::nurvex_support::WordEmbeddingService service;
  const std::string data = (root.path() / "data").string();
  // The memory store gets the same embedding client as the retriever, so stored memories have
  // vectors to rank by.
  const auto manager = std::make_shared<ContextManager>(
      std::make_unique<memory_store::LocalMemoryStore>(data, true, service.client()));
  const auto retriever = std::make_shared<HybridRetriever>(
      std::make_shared<vector_store::LocalVectorStore>(data, service.client()));
  FastMCP server{"drellwick"};
  ConversationServices services{manager, retriever};
  add_conversation_tools(
      server, [&services]() -> ConversationServices& { return services; }, "agent-x");
  // Added through the manager directly, without the tools' argument checks.
  manager->add_memory(
      "agent-x",
      {{{"lossless_restatement", "Bob booked the trip to Lisbon for May"}, {"persons", {"Bob"}}},
       {{"lossless_restatement", "The travel budget is small"}}});

  Context context;
  const auto result = server.call_tool(
      "retrieve", {{"query", "What did Bob book for the trip?"}, {"top_k", 2}}, context);
  ASSERT_FALSE(result.is_error) << result.content.at(0).text;
  const Json& hits = (*result.structured_content)["result"];
  ASSERT_EQ(hits.size(), 2u);
  // The memory sharing Bob, the trip and booking with the query ranks first.
  EXPECT_EQ(hits[0]["content"], "Bob booked the trip to Lisbon for May");
  // The budget memory shares no word with the query: its keyword score is 0, yet it is still
  // returned with a positive semantic score.
  EXPECT_GT(hits[1]["semantic_score"].get<double>(), 0.0);
  EXPECT_EQ(hits[1]["keyword_score"], 0.0);
}

// The value without the members that differ between two stores holding the same memories.
Json without_ids_and_times(Json value) {
  // Objects at every depth lose "id" and "created_at". Arrays and objects are walked recursively,
  // and other values come back unchanged.
  if (value.is_object()) {
    value.erase("id");
    value.erase("created_at");
  }
  if (value.is_structured()) {
    for (Json& member : value) member = without_ids_and_times(std::move(member));
  }
  return value;
}

// What an agent's search_memory, get_context_answer and retrieve find, and their scores, come
// from its own memories: another agent of the same data root storing the query's words, or
// other words, before and after it, changes none of them.
TEST(ConversationToolsAgents, AnAgentsSearchesDependOnItsOwnMemoriesAlone) {
  const Json own = {{{"lossless_restatement", "The invoice mentions zeta"}},
                    {{"lossless_restatement", "The meeting mentions gamma"}},
                    {{"lossless_restatement", "Zeta and gamma meet at the zeta gate"}},
                    {{"lossless_restatement", "The budget meeting moved to Friday"}}};
  tests::nurvex_support::WordEmbeddingService service;
  // Each run builds its own temporary root and services, so runs share only the embedding service.
  const auto answers_beside = [&](const std::string& others) {
    tests::support::TempDir root;
    const std::string data = (root.path() / "data").string();
    ConversationServices services{
        std::make_shared<ContextManager>(
            std::make_unique<memory_store::LocalMemoryStore>(data, true, service.client())),
        std::make_shared<HybridRetriever>(
            std::make_shared<vector_store::LocalVectorStore>(data, service.client()))};
    FastMCP server{"drellwick"};
    add_conversation_tools(
        server, [&services]() -> ConversationServices& { return services; }, "a");
    const auto call = [&server](const std::string& tool, const Json& arguments) {
      Context context;
      const auto result = server.call_tool(tool, arguments, context);
      EXPECT_FALSE(result.is_error) << result.content.at(0).text;
      return *result.structured_content;
    };
    Json theirs = Json::array();
    // An empty text adds no memories for "b", which gives the baseline with no other agent at all.
    for (int i = 0; i < 100 && !others.empty(); ++i) {
      theirs.push_back({{"lossless_restatement", others + " " + std::to_string(i)}});
    }
    // Agent "b" stores the same memories before and after agent "a", so insertion order on either
    // side is covered.
    call("add_memory", {{"agent_id", "b"}, {"memories", theirs}});
    call("add_memory", {{"memories", own}});
    call("add_memory", {{"agent_id", "b"}, {"memories", theirs}});
    Json found = Json::array();
    // Three queries across three tools give nine answers, compared in order.
    for (const char* query : {"zeta gamma", "gamma meeting", "invoice"}) {
      found.push_back(call("search_memory", {{"query", query}, {"top_k", 10}}));
      found.push_back(call("get_context_answer", {{"question", query}}));
      found.push_back(call("retrieve", {{"query", query}, {"top_k", 10}}));
    }
    // Ids and creation times differ between runs even for the same memories, so they are dropped
    // before comparing.
    return without_ids_and_times(found);
  };
  const Json alone = answers_beside("");
  // Memories 1, 2 and 3 each contain zeta or gamma, so the first search_memory answer counts 3.
  ASSERT_EQ(alone[0]["count"], 3);
  for (const char* others : {"zeta zeta zeta", "gamma", "zeta gamma meeting invoice budget",
                             "unrelated words about tea"}) {
    SCOPED_TRACE(others);
    // Hits and scores must match the baseline exactly, whatever agent "b" stored.
    EXPECT_EQ(answers_beside(others), alone);
  }
}

}  // namespace
}  // namespace nurvex::host
