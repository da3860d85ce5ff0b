#pragma once
// The answers to one JSON-RPC batch, sent together as one array once every request in it is
// answered or cancelled. A batch none of whose requests is answered (it held only notifications,
// or they were all cancelled) gets nothing. Requests are answered from any thread.
#include <cstddef>
#include <mutex>

#include "mcp/server/fastmcp/message_writer.hpp"
#include "mcp/types.hpp"

namespace nurvex::mcp::server::fastmcp {

class BatchAnswers {
 public:
  // `requests`: how many of the batch's messages want an answer.
  BatchAnswers(MessageWriter& writer, std::size_t requests) : writer_(writer), open_(requests) {}

  void answer(types::Json answer);
  // A request that gets no answer (the client cancelled it).
  void leave_unanswered();

 private:
  void close_one_locked();

  MessageWriter& writer_;
  std::mutex mutex_;
  std::size_t open_;
  types::Json answers_ = types::Json::array();
};

}  // namespace nurvex::mcp::server::fastmcp
