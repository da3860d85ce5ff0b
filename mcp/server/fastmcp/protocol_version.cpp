/*
 * Negotiation is an exact match against the supported list, falling back to the latest; batches
 * hinge on one exact version string.
 */
#include "mcp/server/fastmcp/protocol_version.hpp"

#include "mcp/types.hpp"

namespace nurvex::mcp::server::fastmcp {

std::string_view negotiate_protocol_version(std::string_view requested) {
  for (auto supported : types::SUPPORTED_PROTOCOL_VERSIONS) {
    if (requested == supported) return supported;
  }
  return types::LATEST_PROTOCOL_VERSION;
}

bool takes_batches(std::string_view version) { return version == "2025-03-26"; }

}  // namespace nurvex::mcp::server::fastmcp
