#pragma once
// Messages read from the client wait here for the serving thread. The reading thread puts them
// in and hands cancellations straight to the queue, so a cancelled request that has not started
// is dropped and a running one learns of it while it runs.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "mcp/server/fastmcp/batch_answers.hpp"
#include "mcp/types.hpp"

namespace nurvex::mcp::server::fastmcp {

// One message from the client (a line, or an element of a batch), or the error answer for one
// that is not a message.
struct Incoming {
  std::optional<types::JSONRPCMessage> message;
  types::JSONRPCError rejection;
  // Set for requests when they are queued; true once the client cancelled them.
  std::shared_ptr<std::atomic<bool>> cancelled;
  // Set for the messages of a batch: their answers go there.
  std::shared_ptr<BatchAnswers> batch;
};

class RequestQueue {
 public:
  void push(Incoming incoming);
  // The input has ended: pop answers nothing once the queue is empty.
  void close();
  // The next message, waiting for one. A request taken is the running one until
  // finish_running. Nothing when the input has ended and every message was taken.
  std::optional<Incoming> pop();
  // As pop, but never waits: nothing when no message waits.
  std::optional<Incoming> pop_waiting();
  void finish_running();
  // The client cancelled the request with this id: a waiting one is dropped and given back, the
  // running one flagged. An id of no waiting or running request (already answered) is ignored.
  std::optional<Incoming> cancel(const types::Json& id);

 private:
  std::optional<Incoming> take_front_locked();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Incoming> waiting_;
  bool closed_ = false;
  std::optional<types::Json> running_id_;
  std::shared_ptr<std::atomic<bool>> running_flag_;
};

}  // namespace nurvex::mcp::server::fastmcp
