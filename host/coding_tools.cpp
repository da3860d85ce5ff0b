/*
 * Builds the coding tools an MCP server offers: one table pairs each tool's name, description and
 * parameter list with a lambda that reads its arguments and calls the matching CodingAPI operation
 * for the agent. add_coding_tools registers every entry with a schema made from its parameters
 * plus an agent property. It wraps each call so that, when given, an IdleMemoryReturn::Call lives
 * for the whole call and, after an indexing tool read a file from disk, the file_read callback
 * gets its path. The api source is called anew on every tool call, and the table is built once per
 * registration.
 */
#include "host/coding_tools.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/freed_memory.hpp"
#include "common/python.hpp"
#include "host/tool_table.hpp"

namespace nurvex::host {

namespace {

using coding::api::CodingAPI;
using common::Json;
using mcp::server::fastmcp::Context;

// One row of the tool table: name and description go into the registered tool as they are,
// parameters build its input schema, and run does the work given the API and the call's arguments.
struct CodingTool {
  const char* name;
  const char* description;
  std::vector<Parameter> parameters;
  std::function<Json(CodingAPI&, const Arguments&)> run;
};

// Shared by every tool that takes a file_path, so the same text appears in each of their schemas.
const char* const FILE_PATH_HELP =
    "Path of the source file, relative to the server's working folder or absolute; the same file "
    "must be named the same way each time (src/a.py and /abs/src/a.py are two records). The server "
    "reads a file from disk only when it lies inside its working folder once .. and symbolic links "
    "are resolved, and never under /proc, /sys or /dev; any other path gives an error result that "
    "says why. For files of several folders, start the server in a folder that holds them all.";
// Only the indexing rows use it; leaving chunks out is also what makes file_read_to_index report a
// read from disk.
const char* const CHUNKS_HELP =
    "Optional chunks you made yourself (objects with keys such as content, name, type, start_line, "
    "end_line, summary), stored for any path. Leave it out to have the server read and chunk the "
    "file (only inside its working folder); an empty list stores the file with no chunks. "
    "content, name, summary and type are texts, calls a list of objects with a text target, and a "
    "function or method chunk has a text name, parameters as a list of objects with a text name, "
    "and a number as start_line; a chunk in another form is refused with an error naming it and "
    "nothing is stored.";
// search_codebase and get_mem share this text and the two below, so the older name describes its
// arguments the same way.
const char* const QUERY_HELP =
    "What you look for, in plain words (\"where are embeddings cached\", \"retry logic of the HTTP "
    "client\"). A file name in the query (store.py) limits the search to that file.";
const char* const TOP_K_HELP = "How many hits to return (best first).";
const char* const SEARCH_PATHS_HELP = "Only search these indexed files (paths as indexed); all files when left out.";
// limit and offset are read with args.truncated, the reading these texts describe as cutting a
// fraction to a whole number.
const char* const LIMIT_HELP = "At most this many files (a fraction is cut to a whole number).";
const char* const OFFSET_HELP = "Skip this many files first (a fraction is cut to a whole number).";

// Used by the index_file row; reindex_file, create_mem and update_mem pass the same three
// arguments to their own API operations.
Json index_file(CodingAPI& api, const Arguments& args) {
  return api.index_file(args.agent(), args.text("file_path"), args.json("chunks"));
}

// The order of the arguments must match search_codebase's: file_paths and group_by are optional
// values, as neither is marked true in the search_codebase row, while query is.
Json search(CodingAPI& api, const Arguments& args) {
  return api.search_codebase(args.agent(), args.text("query"), args.integer("top_k"), args.texts("file_paths"),
                             args.flag("trace_calls"), args.optional_text("group_by"));
}

// The table of tools, in the order the coding API defines its operations. To serve a new
// operation, add its entry here.
std::vector<CodingTool> coding_tools() {
  // Shared by index_file, reindex_file, create_mem and update_mem: file_path, marked true, must be
  // given, while chunks carries a schema written out as an array of objects.
  const std::vector<Parameter> indexing = {{"file_path", text(FILE_PATH_HELP), true},
                                           {"chunks", Json{{"type", "array"},
                                                           {"items", {{"type", "object"}}},
                                                           {"description", CHUNKS_HELP}}}};
  // Shared by list_indexed_files and list_mems; the defaults of 50 and 0 give the first fifty
  // files when neither is given.
  const std::vector<Parameter> paging = {{"limit", whole_number(LIMIT_HELP, 50)}, {"offset", whole_number(OFFSET_HELP, 0)}};
  // Used by delta_update, usage_analysis, remove_index and delete_mem.
  const std::vector<Parameter> one_file = {{"file_path", text(FILE_PATH_HELP), true}};
  // add_coding_tools registers the rows in this order; the last five are older names (create_mem,
  // get_mem, update_mem, delete_mem, list_mems), each calling its own API operation.
  return {
      {"list_directory",
       "Browse your coding memory as folders: the root holds files (stored files by language), "
       "sessions, snapshots and stats. Give path \"\" or \"/\" for the root, or a folder such as "
       "\"files\" or \"files/python\". Returns items (name, path, type \"file\" or \"directory\") and their "
       "count; a path that is not a folder lists nothing. The listed files only show what is "
       "there (which files are stored, snapshots taken): no tool reads them. To see a stored file "
       "use summarize_context or search_codebase; to page through the stored paths, "
       "list_indexed_files.",
       {{"path", text("Folder to list, without leading or trailing \"/\".", "")}},
       [](CodingAPI& api, const Arguments& args) { return api.list_directory(args.agent(), args.text("path")); }},
      {"get_token_savings",
       "Token figures of your coding memory: current_cache_token_value (the token estimate of all "
       "stored files) and files_in_cache, beside the totals of recorded coding sessions (tokens "
       "stored and served from the cache, estimated savings, cache hits, misses and hit rate, "
       "sessions_tracked). No tool records a coding session, so those totals stay 0.",
       {},
       [](CodingAPI& api, const Arguments& args) { return api.get_token_savings(args.agent()); }},
      {"dependency_graph",
       "How up to 10 of your indexed files hang together with your other indexed files, from what "
       "is stored (nothing is read from disk): per file the modules it imports, the indexed files "
       "one of whose imports names its module, the calls it makes and the calls other files make "
       "into it, its functions no call reaches and a one-line graph_summary (external_packages is "
       "empty: indexing records no packages). depth above 1 adds one level of transitive imports. "
       "Use it before changing a file to see what depends on it.",
       {{"file_paths", text_list("Paths of up to 10 indexed files, as they were indexed."), true},
        {"depth", integer("1 for direct relations; above 1 adds the imports of the imported modules.", 1)}},
       [](CodingAPI& api, const Arguments& args) {
         // Unlike search, which passes texts("file_paths") on as an optional value, this row
         // passes the dereferenced list; here file_paths carries true as its third field, as the
         // other entries that must be given do.
         return api.dependency_graph(args.agent(), *args.texts("file_paths"), args.integer("depth"));
       }},
      {"delta_update",
       "Re-index a file after you edited it: the server re-reads and re-chunks it (only a file "
       "inside its working folder), keeps the vectors of unchanged chunks, drops those of removed "
       "chunks and embeds only the new ones. Call it after every edit of an indexed file (it also "
       "indexes a file not indexed yet). Returns status "
       "\"delta_applied\" with chunks_added, chunks_removed, chunks_unchanged and total_chunks.",
       one_file,
       [](CodingAPI& api, const Arguments& args) { return api.delta_update(args.agent(), args.text("file_path")); }},
      {"cache_stats",
       "Statistics of your coding memory: files, chunks and tokens stored, how many stored files "
       "are fresh, stale (changed on disk), missing (deleted) or unknown, the same per file with "
       "its access count, and recommendations such as files to re-index. The cache hit rate "
       "comes from recorded coding sessions, which no tool records, so it stays 0.",
       {},
       [](CodingAPI& api, const Arguments& args) { return api.cache_stats(args.agent()); }},
      {"invalidate_cache",
       "Drop stored files and their chunk vectors from your coding memory, so searches no longer "
       "see them until they are indexed again. scope \"file\" (the default; needs file_path) drops one "
       "file, \"stale\" drops every file changed or deleted on disk since it was indexed, \"all\" drops "
       "all of your files. Careful: scope \"all\" also empties the symbol index of the whole coding "
       "root, that is every agent's symbols, not only yours. Any other scope gives an error result.",
       {{"file_path", text(FILE_PATH_HELP)},
        {"scope", text("\"file\", \"stale\" or \"all\".", "file")}},
       [](CodingAPI& api, const Arguments& args) {
         // file_path may be left out, since scope "stale" or "all" needs none, so it is passed as
         // an optional text; scope falls back to "file".
         return api.invalidate_cache(args.agent(), args.optional_text("file_path"), args.text("scope"));
       }},
      {"summarize_context",
       "Summarise one file from your coding memory instead of reading it; a file not indexed yet, or "
       "changed on disk, is indexed first when it lies inside the server's working folder (one "
       "outside is summarised as stored, or gives an error result saying why). verbosity "
       "\"brief\" (one line: chunk counts by kind and the key names), \"detailed\" (every chunk "
       "with its name, type, content, summary and keywords) or \"normal\" (the code flow of the "
       "file and whether the stored copy is fresh).",
       {{"file_path", text(FILE_PATH_HELP), true},
        {"verbosity", text("\"brief\", \"normal\" or \"detailed\".", "brief")}},
       [](CodingAPI& api, const Arguments& args) {
         // verbosity falls back to "brief" when not given.
         return api.summarize_context(args.agent(), args.text("file_path"), args.text("verbosity"));
       }},
      {"create_snapshot",
       "Commit a snapshot of your stored file set (which files are stored, with their metadata; no "
       "source text) and get its sha. Take one before a large change, then compare two with "
       "compare_snapshots.",
       {{"message", text("A note saved with the snapshot.", "Snapshot")}},
       [](CodingAPI& api, const Arguments& args) { return api.create_snapshot(args.agent(), args.text("message")); }},
      {"compare_snapshots",
       "Compare two of your snapshots by sha (as create_snapshot gave them): what was added, removed "
       "or changed between them.",
       {{"sha_a", text("The earlier snapshot's sha."), true}, {"sha_b", text("The later snapshot's sha."), true}},
       [](CodingAPI& api, const Arguments& args) {
         // Both shas are marked true, so neither has a default.
         return api.compare_snapshots(args.agent(), args.text("sha_a"), args.text("sha_b"));
       }},
      {"usage_report",
       "Usage of your coding memory: the most accessed files (indexing and summarize_context count "
       "accesses), indexing activity (files, chunks, chunks per file, languages) and the tokens "
       "stored, beside totals of recorded coding sessions, which no tool records, so they stay 0.",
       {},
       [](CodingAPI& api, const Arguments& args) { return api.usage_report(args.agent()); }},
      {"performance_profile",
       "Average milliseconds and counts of the indexing and search calls this server has made (for "
       "all agents together); the retrieval and embedding entries stay 0.",
       {},
       [](CodingAPI& api, const Arguments& args) { return api.performance_profile(args.agent()); }},
      {"usage_analysis",
       "For one indexed file: the functions and methods it defines, which of its names other indexed "
       "files call, which of its functions no visible call reaches, and parameters its functions "
       "never use. Good for finding dead code before a clean-up.",
       one_file,
       [](CodingAPI& api, const Arguments& args) { return api.usage_analysis(args.agent(), args.text("file_path")); }},
      {"circular_dependency_check",
       "Look for import cycles among all of your indexed files (modules named by their dotted module "
       "name): the cycles found, whether the import graph has any (\"DCG\") or none (\"DAG\"), and the "
       "number of modules.",
       {},
       [](CodingAPI& api, const Arguments& args) { return api.circular_dependency_check(args.agent()); }},
      {"index_file",
       "Put one source file into your coding memory so that search_codebase, summarize_context and "
       "the dependency tools can use it. Index the files of a project one by one before you search; "
       "after editing an indexed file call delta_update instead. The server reads only files inside "
       "its working folder; for a file elsewhere, pass the chunks you made. Returns the stored "
       "file_path and the number of chunks.",
       indexing, index_file},
      {"reindex_file",
       "The same as index_file: index a file again (its stored record is replaced) or for the first time.",
       indexing,
       [](CodingAPI& api, const Arguments& args) {
         // Same schema and arguments as index_file; only the API operation differs.
         return api.reindex_file(args.agent(), args.text("file_path"), args.json("chunks"));
       }},
      {"search_codebase",
       "Search your indexed code in natural language before opening files: ranked hits, best first, "
       "each with its file_path, the chunk (name, type, start and end line, content, summary, calls) "
       "and a score. trace_calls adds a call_chain (each hit's unit followed by the calls it makes); "
       "group_by \"semantic_purpose\" adds grouped_results (storage, search, encoding, LLM, other).",
       {{"query", text(QUERY_HELP), true},
        {"top_k", integer(TOP_K_HELP, 5)},
        {"file_paths", text_list(SEARCH_PATHS_HELP)},
        {"trace_calls", flag("Add the call chain of each hit.", false)},
        {"group_by", text("\"semantic_purpose\" to group the hits by purpose; anything else adds nothing.")}},
       search},
      {"remove_index",
       "Remove one file from your coding memory. Its chunk vectors are kept, so indexing the same code "
       "again needs no new embeddings (use invalidate_cache to drop them too). Answers true when a "
       "stored file was removed, false when the path was not stored.",
       one_file,
       [](CodingAPI& api, const Arguments& args) { return Json(api.remove_index(args.agent(), args.text("file_path"))); }},
      {"list_indexed_files",
       "Page through the files in your coding memory: total and the items (file_path, language) in "
       "the order they were first stored.",
       paging,
       [](CodingAPI& api, const Arguments& args) {
         // Both values are read with truncated, so a fractional limit or offset reaches the API as
         // a whole number.
         return api.list_indexed_files(args.agent(), args.truncated("limit"), args.truncated("offset"));
       }},
      {"create_mem", "Older name of index_file: index one source file into your coding memory.", indexing,
       [](CodingAPI& api, const Arguments& args) {
         return api.create_mem(args.agent(), args.text("file_path"), args.json("chunks"));
       }},
      {"get_mem",
       "Older name of search_codebase without trace_calls and group_by: search your indexed code in "
       "natural language.",
       {{"query", text(QUERY_HELP), true}, {"top_k", integer(TOP_K_HELP, 5)}, {"file_paths", text_list(SEARCH_PATHS_HELP)}},
       [](CodingAPI& api, const Arguments& args) {
         // get_mem passes no trace_calls or group_by, which its schema does not offer.
         return api.get_mem(args.agent(), args.text("query"), args.integer("top_k"), args.texts("file_paths"));
       }},
      {"update_mem", "Older name of reindex_file: index a file again.", indexing,
       [](CodingAPI& api, const Arguments& args) {
         return api.update_mem(args.agent(), args.text("file_path"), args.json("chunks"));
       }},
      {"delete_mem", "Older name of remove_index: remove one file from your coding memory (its vectors stay).",
       one_file,
       [](CodingAPI& api, const Arguments& args) { return Json(api.delete_mem(args.agent(), args.text("file_path"))); }},
      {"list_mems", "Older name of list_indexed_files: page through the files in your coding memory.", paging,
       [](CodingAPI& api, const Arguments& args) {
         return api.list_mems(args.agent(), args.truncated("limit"), args.truncated("offset"));
       }},
  };
}

}  // namespace

// Guidance text naming the tools in the order of use the descriptions recommend: index each file,
// search or summarise, check dependencies before changes, delta_update after edits.
const char* const CODING_INSTRUCTIONS =
    "drellwick keeps a persistent memory of the code you index, so you need not read the same "
    "files again. Index the project's files with index_file (one call per file), then answer "
    "questions about the code with search_codebase and summarize_context before opening files. "
    "Before changing a file, dependency_graph shows what imports and calls it. After you edit an "
    "indexed file, call delta_update with its path. cache_stats tells which stored files are stale.";

namespace {

// The path of the file the call read from disk to index it (a tool that indexes, given no
// chunks of the caller's own), or nullptr.
const std::string* file_read_to_index(std::string_view tool, const Json& arguments) {
  // The tools that may read a file from disk to index it; summarize_context is among them because
  // it indexes a file that is not yet indexed or has changed on disk.
  static const std::set<std::string_view> INDEXING = {
      "index_file", "reindex_file", "create_mem", "update_mem", "delta_update", "summarize_context"};
  if (INDEXING.count(tool) == 0) return nullptr;
  // A chunks argument that find_key finds, even an empty list, means the caller supplied the
  // chunks and nothing was read from disk.
  if (common::find_key(arguments, "chunks") != nullptr) return nullptr;
  const Json* path = common::find_key(arguments, "file_path");
  // get_ptr gives nullptr when file_path holds no string, so a path given as a number reports no
  // read; the pointer refers into arguments and lives only as long as they do.
  return path != nullptr ? path->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

// file_read may be empty and memory_return null; each call then skips that step.
void add_coding_tools(mcp::server::fastmcp::FastMCP& server, CodingApiSource api,
                      const std::string& default_agent, FileReadByTool file_read,
                      common::IdleMemoryReturn* memory_return) {
  // One agent property, with default_agent named in it, is added to every tool's schema beside its
  // own parameters.
  const Json agent = agent_property("Whose coding memory to use", default_agent);
  for (auto& tool : coding_tools()) {
    // The lambda keeps its own copy of the name and takes run by move, so it does not refer into
    // the vector from coding_tools, which lives only until this loop ends.
    server.add_tool({tool.name, tool.description, input_schema(tool.parameters, agent)},
                    [api, file_read, memory_return, name = std::string(tool.name),
                     run = std::move(tool.run)](const Json& arguments, Context&) {
                      std::optional<common::IdleMemoryReturn::Call> call;
                      // call lives until this lambda returns, spanning both the API call and the
                      // file_read callback; with no memory_return, none is made.
                      if (memory_return != nullptr) call.emplace(*memory_return);
                      // A throw from run or the API leaves before file_read, so a failed indexing
                      // call reports no read.
                      Json result = run(api(), Arguments(arguments));
                      if (file_read) {
                        // Called only after run returned, with the path exactly as the caller
                        // passed it.
                        if (const std::string* path = file_read_to_index(name, arguments)) file_read(*path);
                      }
                      return result;
                    });
  }
}

}  // namespace nurvex::host
