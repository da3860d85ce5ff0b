// nurvex search QUERY [--top-k N] [--json]: the search_codebase tool on the command line. Hits
// are printed one per line as "path:first-last  name  score", each followed by its summary, with
// control characters escaped, or with --json as the operation's result, as it is.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "coding/api/coding_api.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "host/cli.hpp"
#include "host/standard_output.hpp"

namespace nurvex::host {

namespace {

struct SearchOptions {
  CodingOptions coding;
  std::string query;
  long long top_k = 5;
  bool json = false;
};

std::string score_text(double score) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", score);
  return text;
}

std::string readable_hits(const common::Json& result) {
  const common::Json& hits = common::get_array(result, "results");
  if (hits.empty()) return "no results\n";
  std::string text;
  // Names and summaries come from the files: printable, so that they reach the terminal as text.
  for (const auto& hit : hits) {
    const common::Json& chunk = common::get_object(hit, "chunk");
    text += common::printable(common::get_string(hit, "file_path")) + ":" +
            std::to_string(common::get_int(chunk, "start_line")) + "-" +
            std::to_string(common::get_int(chunk, "end_line")) + "  " +
            common::printable(common::get_string(chunk, "name")) + "  " +
            score_text(common::get_number(hit, "score")) + "\n";
    const std::string summary = common::get_string(chunk, "summary");
    if (!summary.empty()) text += "    " + common::printable(summary) + "\n";
  }
  return text;
}

int search(const SearchOptions& options) {
  require_coding_root(options.coding);
  coding::api::CodingAPI api(options.coding.root);
  const common::Json result = api.search_codebase(options.coding.agent_or_default(), options.query, options.top_k);
  if (common::get_string(result, "status") == "error") {
    print_error("search: " + common::printable(common::get_string(result, "message")));
    return FAILURE;
  }
  write_standard_output(options.json ? common::dump_json(result) + "\n" : readable_hits(result));
  return SUCCESS;
}

}  // namespace

void add_search_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand("search", "search the indexed code with a natural-language question");
  auto options = std::make_shared<SearchOptions>();
  command->add_option("QUERY", options->query, "the question")->required();
  command->add_option("-k,--top-k", options->top_k, "number of hits")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  command->add_flag("--json", options->json, "print the search result as JSON");
  add_coding_options(*command, options->coding);
  command->callback(
      [options, &exit_code] { exit_code = run_command("search", [&] { return search(*options); }); });
}

}  // namespace nurvex::host
