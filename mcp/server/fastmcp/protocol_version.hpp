#pragma once
// Which protocol version a session speaks, and what that version allows.
#include <string_view>

namespace nurvex::mcp::server::fastmcp {

// The version a client that asks for `requested` gets: that one when the library speaks it,
// otherwise the newest.
std::string_view negotiate_protocol_version(std::string_view requested);

// Whether a session of this version takes JSON-RPC batches: 2025-03-26 requires servers to, and
// the revision after it removed them.
bool takes_batches(std::string_view version);

}  // namespace nurvex::mcp::server::fastmcp
