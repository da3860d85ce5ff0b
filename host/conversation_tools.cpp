/*
 * Builds a table of conversation tools and registers each one on the MCP server as a tool whose
 * input schema comes from its parameters plus, when it takes an agent, an agent_id property. Each
 * handler wraps the call's JSON in Arguments and runs the table entry's function on the
 * conversation services. The services are fetched only for tools that use the store, so opening
 * them is put off until the first such call. Most entries forward to one ContextManager operation;
 * retrieve instead builds a re-ranker over the memory store for each call.
 */
#include "host/conversation_tools.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/python.hpp"
#include "host/stored_memory_search.hpp"
#include "host/tool_table.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"

namespace nurvex::host {

namespace {

using common::Json;
using conversation::context::ContextManager;
using conversation::retrieval::HybridRetriever;
using mcp::server::fastmcp::Context;

// One row of the tool table, filled by aggregate initialisation in field order: name, description,
// takes_agent, parameters, run, then optionally uses_store and agent_may_be_empty.
struct ConversationTool {
  const char* name;
  const char* description;
  // False gives the tool no agent_id property at all, and run then never reads an agent.
  bool takes_agent;
  std::vector<Parameter> parameters;
  // Gets the services (empty ones when uses_store is false) and the call's arguments; its Json is
  // the tool's answer.
  std::function<Json(ConversationServices&, const Arguments&)> run;
  // The phrase checks need no store: they answer even when it cannot be opened.
  bool uses_store = true;
  // agent_id "" means something of its own to the tool (else it is refused).
  bool agent_may_be_empty = false;
};

// A missing key_points list becomes an empty one, so the manager always receives a list.
std::vector<std::string> key_points(const Arguments& args) {
  return args.texts("key_points").value_or(std::vector<std::string>{});
}

// Each call makes a fresh HybridRetriever that takes the process retriever's settings but searches
// through StoredMemorySearch over the store's indexes, not through the retriever's own vector
// store.
Json retrieve(ConversationServices& services, const Arguments& args) {
  const std::string agent = args.agent();
  memory_store::LocalMemoryStore& store = services.manager->store();
  // The re-ranker searches only for an agent that has memories; the search then reaches all of
  // them through the store's indexes, so none is read here (a count says whether there are any).
  const bool any = common::get_int(store.get_agent_stats(agent)["memories"], "total") > 0;
  // A single empty object stands in for the agent's memories: the list is non-empty without any
  // memory being read.
  const Json newest = any ? Json::array({Json::object()}) : Json::array();
  const HybridRetriever over_store(std::make_shared<StoredMemorySearch>(store),
                                   services.retriever->config());
  // top_k goes through as given; enable_reflection is read as optional, so leaving it out stays
  // distinct from false.
  return over_store.retrieve(agent, args.text("query"), newest, args.integer("top_k"),
                             args.optional_flag("enable_reflection"));
}

// What a stored memory's lists must hold: the store refuses other items, and the schema says so
// to the client. A null list is left out, as the store reads it.
Json memory_lists_schema() {
  // Each list may be an array of strings or null, matching the "null is left out" rule above.
  auto texts = [](const char* description) {
    return Json{
        {"type", {"array", "null"}}, {"items", {{"type", "string"}}}, {"description", description}};
  };
  // Shared by add_memory's item schema and import_memories' exported memories, so both describe
  // the lists the same way.
  return {{"keywords", texts("Words to find the memory by.")},
          {"persons", texts("Names of the persons the memory is about.")},
          {"entities", texts("Names of the things, places or projects the memory is about.")}};
}

// What add_memory says of a new memory: its text, the lossless restatement, which is what the
// searches find it by (a "content" of its own is not read); a type that the folder view lists as
// a folder of context/, so that the memory can be browsed and counted there; and an importance
// from 0 to 1. Null is left out, as the store reads it. Imported memories are taken as they were
// exported.
Json new_memory_schema() {
  // minLength 1 makes the schema refuse an empty restatement as well as a missing one.
  Json properties{{"lossless_restatement",
                   {{"type", "string"},
                    {"minLength", 1},
                    {"description", "The fact in one self-contained sentence."}}}};
  // Merges the three list properties into the same object as lossless_restatement.
  properties.update(memory_lists_schema());
  // The enum is built from the store's own MEMORY_TYPES, so the schema lists exactly the types the
  // store accepts.
  Json types = Json::array();
  for (const char* type : memory_store::MEMORY_TYPES) types.push_back(type);
  // Null must be in the enum too: a value has to pass both the type and the enum, so allowing null
  // in "type" alone would not be enough.
  types.push_back(nullptr);
  properties["memory_type"] = {
      {"type", {"string", "null"}},
      {"enum", std::move(types)},
      {"description", "The folder of context/ that holds the memory; \"semantic\" when left out."}};
  // Bounds are inclusive, so both 0 and 1 are accepted.
  properties["importance"] = {
      {"type", {"number", "null"}},
      {"minimum", 0},
      {"maximum", 1},
      {"description", "How much the memory matters, from 0 to 1; 0.5 when left out."}};
  return properties;
}

// Shared by session_end and conversation_checkpoint so that both describe their summary and key
// points alike.
const char* const KEY_POINTS_HELP = "Short points worth keeping from the conversation.";
const char* const SUMMARY_HELP = "A summary of the conversation so far.";

// The table of tools: the sessions, the memories, the reports, the phrase rules, the
// pass-throughs, then the re-ranked search.
std::vector<ConversationTool> conversation_tools() {
  // In a parameter entry a trailing true marks it as required; a second argument to text, integer
  // or flag is the default used when it is left out.
  return {
      {"session_start",
       "Start a conversation session at the beginning of a conversation: registers you as an agent, "
       "loads up to five recent memories as working memory (auto_pull_context) and records the "
       "start. A second start replaces the live session without a checkpoint. Returns the "
       "session_id and context_loaded (the number of memories loaded).",
       true,
       {{"auto_pull_context", flag("Load up to five recent memories into the session.", true)}},
       [](ConversationServices& s, const Arguments& args) {
         // auto_pull_context defaults to true, so a bare session_start loads recent memories.
         return s.manager->session_start(args.agent(), args.flag("auto_pull_context"));
       }},
      {"session_end",
       "End the live session at the end of a conversation. With a summary or key points the session "
       "is kept as a checkpoint named Session_YYYYMMDD_HHMMSS; without a live session nothing is "
       "kept. Returns checkpoint_created.",
       true,
       {{"conversation_summary", text(SUMMARY_HELP, "")}, {"key_points", text_list(KEY_POINTS_HELP)}},
       [](ConversationServices& s, const Arguments& args) {
         // conversation_summary has the default "" here, so session_end can be called with no
         // summary at all.
         return s.manager->session_end(args.agent(), args.text("conversation_summary"), key_points(args));
       }},
      {"conversation_checkpoint",
       "Keep a checkpoint of the conversation so far (named Checkpoint_HHMMSS), with or without a "
       "live session; it shows under checkpoints/ in list_dir. Returns the checkpoint_id.",
       true,
       {{"conversation_summary", text(SUMMARY_HELP), true}, {"key_points", text_list(KEY_POINTS_HELP)}},
       [](ConversationServices& s, const Arguments& args) {
         // Unlike session_end, the summary is required here, and the checkpoint does not need a
         // live session.
         return s.manager->conversation_checkpoint(args.agent(), args.text("conversation_summary"),
                                                   key_points(args));
       }},
      {"add_memory",
       "Store facts worth remembering, one memory per object. Each object's lossless_restatement "
       "(required; a content key is not read) is the fact in one self-contained sentence (names "
       "and dates spelled out, no \"he\" or \"yesterday\"); optional keys: memory_type (one of "
       "\"semantic\" for facts, the default, \"episodic\" for events, \"procedural\" for ways of "
       "doing things and \"working\" for the task at hand: the four folders of context/ in "
       "list_dir), keywords, persons, entities (lists of texts), topic, importance (a number from "
       "0 to 1, default 0.5) and metadata (an object). A call with a memory without a "
       "lossless_restatement, or with another memory_type or importance, stores nothing. "
       "Returns the entry_ids in order.",
       true,
       {{"memories",
         Json{{"type", "array"},
              {"items",
               {{"type", "object"},
                {"properties", new_memory_schema()},
                {"required", Json::array({"lossless_restatement"})}}},
              {"description", "The memories to store, each an object with at least lossless_restatement."}},
         true}},
       [](ConversationServices& s, const Arguments& args) {
         // The memories array is handed over whole; the manager applies the per-object rules the
         // description lists.
         return s.manager->add_memory(args.agent(), *args.json("memories"));
       }},
      {"search_memory",
       "Search your conversation memories in plain words before answering from memory: hits best "
       "first, each a stored memory with its score. The query is noted in the live session.",
       true,
       {{"query", text("What you want to recall, in plain words."), true},
        {"top_k", integer("How many hits to return.", 5)},
        {"enable_reflection", flag("Accepted for compatibility; it changes nothing.", false)}},
       [](ConversationServices& s, const Arguments& args) {
         // top_k is read with small_integer here, unlike retrieve, which reads it with integer.
         return s.manager->search_memory(args.agent(), args.text("query"), args.small_integer("top_k"),
                                         args.flag("enable_reflection"));
       }},
      {"get_context_answer",
       "Gather what your memories say about a question: the texts of up to ten matching memories "
       "(context) and a short source entry (id and the first 100 characters) per memory.",
       true,
       {{"question", text("The question to gather memories for."), true}},
       [](ConversationServices& s, const Arguments& args) {
         return s.manager->get_context_answer(args.agent(), args.text("question"));
       }},
      {"list_memories",
       "Page through your memories, newest first, optionally only those whose topic or persons "
       "contain a text (any letter case). Filtering and paging work on the newest "
       "2 x limit + offset memories; with a negative offset or limit, which counts back from the "
       "end, on all of them (offset -1 starts at the oldest memory). total counts those that pass "
       "the filters.",
       true,
       {{"limit", integer("At most this many memories.", 50)},
        {"offset", integer("Skip this many memories first (negative counts from the end).", 0)},
        {"filter_topic", text("Keep memories whose topic contains this text.")},
        {"filter_person", text("Keep memories naming a person whose name contains this text.")}},
       [](ConversationServices& s, const Arguments& args) {
         // Absent filters reach the manager as empty texts.
         return s.manager->list_memories(args.agent(), args.integer("limit"), args.integer("offset"),
                                         args.optional_text("filter_topic").value_or(""),
                                         args.optional_text("filter_person").value_or(""));
       }},
      {"memory_summary",
       "Summarise up to 100 of your memories grouped by topic: a line \"**topic**: n memories\" per "
       "topic and, at \"medium\" or \"detailed\" length, up to three sample lines per topic. "
       "focus_topic keeps only memories whose text holds it (any letter case).",
       true,
       {{"focus_topic", text("Only memories whose text contains this.")},
        {"summary_length", text("\"medium\" or \"detailed\" with samples; anything else topic lines only.", "medium")}},
       [](ConversationServices& s, const Arguments& args) {
         // summary_length defaults to "medium", so samples are included unless another length is
         // given.
         return s.manager->memory_summary(args.agent(), args.optional_text("focus_topic").value_or(""),
                                          args.text("summary_length"));
       }},
      {"get_memory_hints",
       "Suggestions on how to use your memory better (store preferences, extract facts, create "
       "checkpoints), with your memory statistics.",
       true,
       {},
       [](ConversationServices& s, const Arguments& args) { return s.manager->get_memory_hints(args.agent()); }},
      {"what_do_i_know",
       "What your 50 newest memories are about: the persons and topics they name and the texts of the "
       "five newest.",
       true,
       {},
       [](ConversationServices& s, const Arguments& args) { return s.manager->what_do_i_know(args.agent()); }},
      {"auto_remember",
       "Call with each user message: stores what it tells about the user (name, preferences, work, "
       "dates; a long message without these as conversation) as memories. Returns the facts stored.",
       true,
       {{"user_message", text("The user's message, as written."), true}},
       [](ConversationServices& s, const Arguments& args) {
         return s.manager->auto_remember(args.agent(), args.text("user_message"));
       }},
      {"should_remember",
       "Whether a message is worth storing (identity, preferences, an explicit request to remember, "
       "work), with the reasons and a confidence from 0.1 to 1. Stores nothing.",
       false,
       {{"message", text("The message to judge."), true}},
       [](ConversationServices&, const Arguments& args) {
         // Static and storeless: with uses_store false the handler passes empty services, so this
         // answers even when the memory store cannot be opened.
         return ContextManager::should_remember(args.text("message"));
       },
       false},
      {"pre_response_check",
       "Call before answering a user's message: reminds you to check memory when the user asks about "
       "something stored or corrects earlier information.",
       false,
       {{"user_message", text("The user's message."), true},
        {"intended_response_topic", text("What you are about to answer about."), true}},
       [](ConversationServices&, const Arguments& args) {
         // Storeless like should_remember, for the same reason; both texts are required.
         return ContextManager::pre_response_check(args.text("user_message"),
                                                   args.text("intended_response_topic"));
       },
       false},
      {"am_i_missing_something",
       "Call before you send a text: warns when it asks a question and when your memories hold up to "
       "three related entries. Give agent_id \"\" to skip the memory search.",
       true,
       {{"about_to_say", text("The text you are about to send."), true}},
       [](ConversationServices& s, const Arguments& args) {
         // The manager takes the text before the agent. The two trailing trues keep uses_store and
         // set agent_may_be_empty, so the schema accepts agent_id "" to skip the search.
         return s.manager->am_i_missing_something(args.text("about_to_say"), args.agent());
       },
       true,
       true},
      {"get_agent_stats",
       "Statistics of your conversation memory: memories by type, documents, checkpoints and logs.",
       true,
       {},
       [](ConversationServices& s, const Arguments& args) { return s.manager->get_agent_stats(args.agent()); }},
      {"list_dir",
       "Browse your conversation memory as folders: context/ (memories by type), documents/, "
       "checkpoints/, logs/ and agents/. Give \"\" for the root or a folder such as "
       "\"context/semantic\"; returns the nodes (name, path, type, size) and their count.",
       true,
       {{"path", text("Folder to list.", "")}},
       [](ConversationServices& s, const Arguments& args) {
         // The default "" lists the root folder.
         return s.manager->list_dir(args.agent(), args.text("path"));
       }},
      {"read_file",
       "Read one file that list_dir showed, by its path: its content, metadata and type; a path that "
       "names no file gives status \"ERROR\".",
       true,
       {{"path", text("A file path as list_dir gave it."), true}},
       [](ConversationServices& s, const Arguments& args) {
         // A path is required here, unlike list_dir.
         return s.manager->read_file(args.agent(), args.text("path"));
       }},
      {"get_folder_stats",
       "How many items each folder of your conversation memory holds.",
       true,
       {},
       [](ConversationServices& s, const Arguments& args) { return s.manager->get_folder_stats(args.agent()); }},
      {"export_memories",
       "Export your memories as one object that import_memories takes back.",
       true,
       {},
       [](ConversationServices& s, const Arguments& args) { return s.manager->export_memories(args.agent()); }},
      {"import_memories",
       "Import memories that export_memories gave (of any agent) into your memory.",
       true,
       {{"export_data",
         Json{{"type", "object"},
              {"properties",
               {{"memories",
                 {{"type", "array"},
                  {"items", {{"type", "object"}, {"properties", memory_lists_schema()}}}}}}},
              {"description", "The object export_memories returned."}},
         true},
        {"merge_mode", text("\"append\" adds every memory anew, \"merge\" adds those whose id you do not hold yet, "
              "\"replace\" deletes your memories first.",
              "append")}},
       [](ConversationServices& s, const Arguments& args) {
         // export_data is required; merge_mode defaults to "append".
         return s.manager->import_memories(args.agent(), *args.json("export_data"), args.text("merge_mode"));
       }},
      {"retrieve",
       "Search all of your conversation memories with re-ranking: semantic and keyword scores, a "
       "deeper search for complex questions, a boost for memories naming the persons you ask about, "
       "and a time window for phrases such as \"yesterday\" or \"last week\". Prefer it over "
       "search_memory for questions about people and times.",
       true,
       {{"query", text("What you want to recall, in plain words."), true},
        {"top_k", integer("How many hits to return; 0 for the configured number (5).", 0)},
        {"enable_reflection",
         flag_without_default("Search again with variant queries when too few hits come back "
                              "(off unless configured).")}},
       retrieve},
  };
}

}  // namespace

// Joined by the server to its coding instructions; it names the order of calls a client is
// expected to follow.
const char* const CONVERSATION_INSTRUCTIONS =
    "It also keeps your memory of conversations: call session_start when a conversation begins, "
    "auto_remember with each user message, pre_response_check before answering and retrieve or "
    "search_memory to recall, and session_end with a summary when the conversation ends.";

// Only registers the tools; services is not called here, only inside a handler of a tool that uses
// the store.
void add_conversation_tools(mcp::server::fastmcp::FastMCP& server, ConversationSource services,
                            const std::string& default_agent) {
  // Built once and copied into each schema: agent defaults to the server's agent, and any_agent
  // (final true) also accepts "".
  const Json agent = agent_property("Whose conversation memory to use", default_agent);
  const Json any_agent = agent_property("Whose conversation memory to use", default_agent, true);
  for (auto& tool : conversation_tools()) {
    std::optional<Json> agent_parameter;
    // Tools without an agent get no agent property, so their schema has no agent_id.
    if (tool.takes_agent) agent_parameter = tool.agent_may_be_empty ? any_agent : agent;
    // run is moved out of the temporary table returned by conversation_tools(); each handler keeps
    // its own copy of the services source.
    server.add_tool(
        {tool.name, tool.description, input_schema(tool.parameters, agent_parameter)},
        [services, uses_store = tool.uses_store, run = std::move(tool.run)](const Json& arguments,
                                                                            Context&) {
          // Null manager and retriever, used only by tools that never touch them, so that the
          // services source, and with it the store, is not opened for them.
          ConversationServices none;
          // Arguments wraps the raw call JSON and applies the parameter defaults and agent
          // fallback when read.
          return run(uses_store ? services() : none, Arguments(arguments));
        });
  }
}

}  // namespace nurvex::host
