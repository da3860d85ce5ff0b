/*
 * A mutex-guarded deque and condition variable link the reader thread, which pushes and cancels,
 * to the serving thread, which pops and calls finish_running. Popping a request records its id and
 * cancel flag as the running one until finish_running clears them. That record is how cancel tells
 * a running request, which it flags, from a waiting one, which it removes.
 */
#include "mcp/server/fastmcp/request_queue.hpp"

#include <algorithm>
#include <utility>

namespace nurvex::mcp::server::fastmcp {

namespace {

const types::JSONRPCRequest* as_request(const Incoming& incoming) {
  return incoming.message ? std::get_if<types::JSONRPCRequest>(&*incoming.message) : nullptr;
}

}  // namespace

void RequestQueue::push(Incoming incoming) {
  // Only requests get a flag; serve reads the flag only after checking that a message is a
  // request.
  if (as_request(incoming) != nullptr) incoming.cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(incoming));
  }
  ready_.notify_one();
}

void RequestQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<Incoming> RequestQueue::pop() {
  std::unique_lock lock(mutex_);
  // Wakes on a push or on close; once closed and empty, take_front_locked gives nothing and the
  // serving loop ends.
  ready_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
  return take_front_locked();
}

std::optional<Incoming> RequestQueue::pop_waiting() {
  std::lock_guard lock(mutex_);
  return take_front_locked();
}

std::optional<Incoming> RequestQueue::take_front_locked() {
  if (waiting_.empty()) return std::nullopt;
  Incoming next = std::move(waiting_.front());
  waiting_.pop_front();
  if (const auto* request = as_request(next)) {
    running_id_ = request->id;
    running_flag_ = next.cancelled;
  }
  return next;
}

void RequestQueue::finish_running() {
  std::lock_guard lock(mutex_);
  running_id_.reset();
  running_flag_.reset();
}

std::optional<Incoming> RequestQueue::cancel(const types::Json& id) {
  std::lock_guard lock(mutex_);
  if (running_id_ && *running_id_ == id) {
    running_flag_->store(true);
    return std::nullopt;
  }
  // Only the first waiting request with that id is dropped; notifications and rejections never
  // match.
  const auto waiting = std::find_if(waiting_.begin(), waiting_.end(), [&](const Incoming& incoming) {
    const auto* request = as_request(incoming);
    return request != nullptr && request->id == id;
  });
  if (waiting == waiting_.end()) return std::nullopt;
  Incoming dropped = std::move(*waiting);
  waiting_.erase(waiting);
  return dropped;
}

}  // namespace nurvex::mcp::server::fastmcp
