// pratchel: checks that our MCP library offers its server class, its per-request context class
// and its user and system prompt message types, and prints one line that says whether it does.
// The exit status is 1 when a name could not be loaded.
#include <cstdio>
#include <string>

#include "checks/check_console.hpp"
#include "mcp/modules.hpp"

namespace {

int run() {
  const auto& library = nurvex::mcp::library_modules();
  try {
    library.import_name("mcp.server.fastmcp", "FastMCP");
    library.import_name("mcp.server.fastmcp", "Context");
    library.import_name("mcp.types", "UserMessage");
    library.import_name("mcp.types", "SystemMessage");
  } catch (const nurvex::mcp::ImportError& error) {
    nurvex::checks::print_line(std::string("Import failed: ") + error.what());
    return 1;
  }
  nurvex::checks::print_line("Imports successful");
  return 0;
}

}  // namespace

int main() { return nurvex::checks::run_check_program("pratchel", run); }
