// gorsley: checks from the console that the local memory API stores memories and finds them
// again. It works in ./.nurvex_search_test (removed before it starts and at its end), adds four
// sample memories for the agent "test", runs five searches and prints each one's count and hits.
// Any error ends it with a report on standard error and exit status 1.
#include <filesystem>
#include <string>
#include <vector>

#include "checks/check_console.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "nurvex/api/local_api.hpp"

namespace {

using nurvex::checks::print_after_blank_line;
using nurvex::checks::print_line;
using nurvex::common::Json;

constexpr const char* DATA_ROOT = "./.nurvex_search_test";
constexpr const char* AGENT_ID = "test";
constexpr std::size_t HIT_TEXT_LENGTH = 50;

Json sample_memory(const std::string& text, const std::vector<std::string>& keywords,
                   const std::string& topic) {
  Json memory = Json::object();
  memory["lossless_restatement"] = text;
  memory["keywords"] = keywords;
  memory["topic"] = topic;
  return memory;
}

std::vector<Json> sample_memories() {
  return {
      sample_memory("I love coffee in the morning", {"coffee", "morning", "preference", "beverage"},
                    "preferences"),
      sample_memory("Maya is building an AI context storage system called nurvex",
                    {"project", "nurvex", "AI", "storage"}, "work"),
      sample_memory("User prefers Python over JavaScript for backend development",
                    {"Python", "JavaScript", "programming", "backend"}, "preferences"),
      sample_memory("The user's favorite color is blue", {"color", "blue", "favorite"},
                    "preferences"),
  };
}

struct SearchStep {
  std::string label;
  std::string query;
};

const std::vector<SearchStep>& search_steps() {
  static const std::vector<SearchStep> steps = {
      {"1. Query: 'What does user love to have in morning?'",
       "What does user love to have in morning?"},
      {"2. Query: 'coffee morning'", "coffee morning"},
      {"3. Query: 'What is the user building?'", "building project nurvex"},
      {"4. Query: 'Python programming'", "Python programming"},
      {"5. Query: 'favorite color'", "favorite color"},
  };
  return steps;
}

// A key the result must hold; its absence ends the run.
const Json& required(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) {
    throw nurvex::InvalidInputError(std::string("the search result lacks \"") + key + "\"");
  }
  return object.at(key);
}

int run() {
  std::filesystem::remove_all(DATA_ROOT);
  nurvex::api::LocalAPI api(DATA_ROOT);
  print_line("Adding test memories...");
  for (const auto& memory : sample_memories()) api.add_memory(AGENT_ID, Json::array({memory}));

  print_line(nurvex::checks::rule_line());
  print_line("Search Tests");
  print_line(nurvex::checks::rule_line());
  for (const auto& step : search_steps()) {
    print_after_blank_line(step.label);
    const Json result = api.search_memory(AGENT_ID, step.query);
    print_line("   Results: " + nurvex::common::text_form(required(result, "count")));
    const Json& hits = required(result, "results");
    if (!hits.is_array()) throw nurvex::InvalidInputError("the search results are not a list");
    for (const auto& hit : hits) {
      const Json& text = required(hit, "lossless_restatement");
      if (!text.is_string()) throw nurvex::InvalidInputError("a hit's text is not a text");
      print_line("   - " + nurvex::common::cp_prefix(text.get<std::string>(), HIT_TEXT_LENGTH) +
                 "... (score: " + nurvex::common::text_form(required(hit, "score")) + ")");
    }
  }
  print_after_blank_line(nurvex::checks::rule_line());
  print_line("Search tests complete!");
  // The API was to create its data root; a root that is not there is a failure too.
  if (std::filesystem::remove_all(DATA_ROOT) == 0) {
    throw nurvex::IoError(std::string("the data root ") + DATA_ROOT + " is not there to remove");
  }
  return 0;
}

}  // namespace

int main() { return nurvex::checks::run_check_program("gorsley", run); }
