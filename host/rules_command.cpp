// nurvex rules CLIENT [--project DIR]: writes the client's instruction file into a project (a
// file of its own, or the text appended to a shared one once). nurvex rules --list: the clients
// with the mode and file of each.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/cli.hpp"
#include "host/standard_output.hpp"
#include "rules/client_rules.hpp"
#include "rules/rule_file_writer.hpp"

namespace nurvex::host {

namespace {

struct RulesOptions {
  std::string client;
  std::string project = ".";
  bool list = false;
};

std::string client_list() {
  std::string text;
  for (const auto& [client, rule] : rules::CLIENT_RULES) {
    std::string name(client);
    name.resize(10, ' ');
    std::string mode(rules::mode_name(rule.mode));
    mode.resize(8, ' ');
    text += name + mode + std::string(rule.path) + "\n";
  }
  return text;
}

int write_rules(const RulesOptions& options) {
  const rules::RuleWriteResult result = rules::write_client_rule(options.client, options.project);
  write_standard_output(std::string(rules::action_name(result.action)) + ": " + result.path.string() + "\n");
  return SUCCESS;
}

}  // namespace

void add_rules_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand(
      "rules", "write an AI coding client's instruction file into a project, telling it to use the coding tools");
  auto options = std::make_shared<RulesOptions>();
  const std::vector<std::string> clients(rules::SUPPORTED_CLIENTS.begin(), rules::SUPPORTED_CLIENTS.end());
  auto* client = command->add_option("CLIENT", options->client, "the client")->check(CLI::IsMember(clients));
  auto* project = command->add_option("--project", options->project, "the project folder")->capture_default_str();
  auto* list = command->add_flag("--list", options->list, "list the clients, the mode and file of each");
  list->excludes(client)->excludes(project);
  command->callback([options, &exit_code] {
    if (!options->list && options->client.empty()) throw CLI::RequiredError("CLIENT (or --list)");
    exit_code = run_command("rules", [&]() -> int {
      if (!options->list) return write_rules(*options);
      write_standard_output(client_list());
      return SUCCESS;
    });
  });
}

}  // namespace nurvex::host
