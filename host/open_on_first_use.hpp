#pragma once
// One half of `nurvex serve` (the coding API, the conversation services), opened by the first
// call of one of its tools rather than before the server reads its first message: opening a
// large store takes seconds, and a client waits for the handshake. A half that cannot be opened
// fails only its own tools, each with the reason; the server and the other half go on, and the
// next call of the half's tools tries to open it again.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/errors.hpp"

namespace nurvex::host {

template <typename Half>
class OpenOnFirstUse {
 public:
  using Open = std::function<std::shared_ptr<Half>()>;

  // `what` names the half in the reason of a failed opening ("the coding memory").
  OpenOnFirstUse(std::string what, Open open) : what_(std::move(what)), open_(std::move(open)) {}

  // The half, opened now when it is not yet. A failed opening throws Error with the reason.
  Half& get() {
    std::lock_guard guard(mutex_);
    if (!half_) {
      try {
        half_ = open_();
      } catch (const std::exception& error) {
        throw Error(what_ + " cannot be opened: " + error_message(error));
      }
    }
    return *half_;
  }

 private:
  const std::string what_;
  const Open open_;
  std::mutex mutex_;
  std::shared_ptr<Half> half_;
};

}  // namespace nurvex::host
