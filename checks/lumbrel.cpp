// lumbrel: lists every module of our MCP library and, in each, the names that contain "Message".
// A module that cannot be loaded or listed costs it one error line and the walk goes on; the
// exit status is then 1. Failing to load "mcp" or "mcp.types" at start ends it before it prints
// anything.
#include <string>

#include "checks/check_console.hpp"
#include "mcp/modules.hpp"

namespace {

using nurvex::checks::print_line;
using nurvex::mcp::Module;

// Prints each module beneath the package and its names holding "Message"; false when a module
// could not be loaded or listed.
bool list_submodules(const Module& module) {
  const auto& library = nurvex::mcp::library_modules();
  const std::string prefix = module.name + ".";
  bool all_loaded = true;
  for (const auto& walked : library.walk_packages(module, prefix)) {
    print_line(walked.name);
    try {
      const Module loaded = library.import_module(walked.name);
      for (const auto& name : loaded.names) {  // ascending
        if (name.find("Message") != std::string::npos) {
          print_line("  Found " + name + " in " + walked.name);
        }
      }
    } catch (const std::exception& error) {
      all_loaded = false;
      print_line("  Error importing " + walked.name + ": " + error.what());
    }
  }
  return all_loaded;
}

int run() {
  const auto& library = nurvex::mcp::library_modules();
  const Module mcp = library.import_module("mcp");
  library.import_module("mcp.types");
  return list_submodules(mcp) ? 0 : 1;
}

}  // namespace

int main() { return nurvex::checks::run_check_program("lumbrel", run); }
