// A fault for the MCP probes, loaded into a probe with LD_PRELOAD by the tests only: when the
// library table has been filled, it takes out what NURVEX_TEST_REGISTRY_REMOVE names, a
// comma-separated list of "module" (the module and everything beneath it) or "module:name".
// The probes themselves know nothing of it.
#include <cstdlib>
#include <string>

#include "mcp/modules.hpp"

namespace {

// This library needs the MCP library, so the loader fills the table before this runs.
const bool kFaultInjected = [] {
  const char* spec = std::getenv("NURVEX_TEST_REGISTRY_REMOVE");
  if (spec == nullptr) return false;
  std::string items = spec;
  auto& registry = nurvex::mcp::library_modules();
  std::size_t start = 0;
  while (start <= items.size()) {
    const auto comma = items.find(',', start);
    const std::string item = items.substr(start, comma - start);
    const auto colon = item.find(':');
    if (colon == std::string::npos) {
      registry.remove_module(item);
    } else {
      registry.remove_name(item.substr(0, colon), item.substr(colon + 1));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}();

}  // namespace
