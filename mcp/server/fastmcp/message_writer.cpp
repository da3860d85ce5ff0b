#include "mcp/server/fastmcp/message_writer.hpp"

#include "mcp/wire_text.hpp"

namespace nurvex::mcp::server::fastmcp {

bool MessageWriter::send(const types::Json& message) {
  std::lock_guard lock(mutex_);
  if (failed_) return false;
  // Written as it is made: an answer may run to hundreds of megabytes, which are never held
  // whole a second time.
  write_wire_text(message, out_);
  out_.put('\n');
  out_.flush();
  failed_ = !out_;
  return !failed_;
}

bool MessageWriter::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace nurvex::mcp::server::fastmcp
