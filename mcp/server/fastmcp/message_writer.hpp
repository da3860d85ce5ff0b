#pragma once
// The server's output channel: one JSON-RPC message per line, written whole and flushed, from
// any thread. A failed write (the client went away) is remembered; later writes are dropped.
#include <mutex>
#include <ostream>

#include "mcp/types.hpp"

namespace nurvex::mcp::server::fastmcp {

class MessageWriter {
 public:
  explicit MessageWriter(std::ostream& out) : out_(out) {}

  // Writes the message as one protocol line: compact JSON, UTF-8 as it is, bytes that are not
  // UTF-8 replaced by U+FFFD, never a line break inside; not-a-number and the infinities, which
  // JSON cannot carry, as null (mcp/wire_text.hpp). False when this or an earlier write failed.
  bool send(const types::Json& message);
  bool failed() const;

 private:
  std::ostream& out_;
  mutable std::mutex mutex_;
  bool failed_ = false;
};

}  // namespace nurvex::mcp::server::fastmcp
