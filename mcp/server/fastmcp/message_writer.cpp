#include "mcp/server/fastmcp/message_writer.hpp"

namespace nurvex::mcp::server::fastmcp {

std::string protocol_line(const types::Json& message) {
  return message.dump(-1, ' ', false, types::Json::error_handler_t::replace);
}

bool MessageWriter::send(const types::Json& message) {
  std::string line = protocol_line(message);
  line += '\n';
  std::lock_guard lock(mutex_);
  if (failed_) return false;
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  failed_ = !out_;
  return !failed_;
}

bool MessageWriter::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace nurvex::mcp::server::fastmcp
