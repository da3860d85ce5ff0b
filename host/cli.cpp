/*
 * Shared helpers of the host's commands: printing errors with every line escaped, turning a thrown
 * project error or exhausted memory into an exit code, naming the default agent, and the --root
 * and --agent options with the check that the root exists.
 */
#include "host/cli.hpp"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <new>
#include <string>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/memory_reserve.hpp"
#include "common/stderr_lines.hpp"
#include "common/text.hpp"

namespace nurvex::host {

void print_error(std::string_view message) {
  // Each line printable: what the message quotes (a name, a reason from a library) reaches the
  // terminal as escapes.
  std::string text = "nurvex: ";
  // Splits on line breaks so that printable escapes each line's content while the breaks stay
  // real: for "a\nb" the output is "nurvex: a", a newline, then "b".
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find('\n', start);
    text += common::printable(message.substr(start, end - start));
    if (end == std::string_view::npos) break;
    text += '\n';
    start = end + 1;
  }
  common::write_stderr_line(text);
}

std::string working_folder_name() {
  std::error_code failed;
  const auto name = std::filesystem::current_path(failed).filename().string();
  // A failed lookup, or a root path whose filename is empty, falls back to "default".
  return failed || name.empty() ? "default" : name;
}

int run_command(std::string_view command, const std::function<int()>& work) {
  common::hold_memory_reserve();
  try {
    // Only Error and std::bad_alloc are caught here; any other exception leaves run_command.
    return work();
  } catch (const Error& error) {
    print_error(std::string(command) + ": " + common::printable(error.what()));
  } catch (const std::bad_alloc& error) {
    print_error(std::string(command) + ": " + error_message(error));
  }
  return FAILURE;
}

void add_coding_options(CLI::App& command, CodingOptions& options) {
  command.add_option("--root", options.root, "coding root folder")->capture_default_str();
  command.add_option("--agent", options.agent, "agent id (default: the working folder's name)");
}

void require_coding_root(const CodingOptions& options) {
  if (!common::path_exists(options.root)) {
    throw InvalidInputError("no coding root at " + in_quotes(options.root) +
                            " (index a project first: nurvex index)");
  }
}

}  // namespace nurvex::host
