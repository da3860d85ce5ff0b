#pragma once
// Spares the callers of an embedding service that does not answer, or answers only failures,
// a wait or a request per text: after a request that timed out or could not connect, or after
// FAILURES_IN_A_ROW failed calls in a row, no request is sent until the cool-down has passed,
// and every call in that time fails at once. Each cool-down is said once on standard error.
// One per client, shared by all the threads that call through it.
#include <chrono>
#include <optional>
#include <string>

#include "common/thread_safety.hpp"

namespace nurvex::embedding {

// How one call to the service ended.
enum class CallEnd {
  Answered,      // a usable vector
  Failed,        // an error status, a reply that is no usable vector, a dropped connection
  Unresponsive,  // the request timed out or could not connect
  NotSent,       // nothing was sent anywhere, so there is no service to spare
};

class ServiceCoolDown {
 public:
  using Clock = std::chrono::steady_clock;

  // Failed calls in a row that start a cool-down: a few stray failures (a text the service
  // refuses) do not, while a service that fails every call is caught within the first wave of
  // a batch's workers.
  static constexpr int FAILURES_IN_A_ROW = 5;

  explicit ServiceCoolDown(std::chrono::milliseconds length) : length_(length) {}

  // The moment a call is let through to the service, or nothing while it is skipped.
  std::optional<Clock::time_point> admit() const;
  // Takes note of how a call let through at `admitted` ended. The ends of calls let through
  // before the last cool-down began (the rest of the wave that started it) change nothing.
  void record(CallEnd end, Clock::time_point admitted);

 private:
  // The line that says the cool-down started.
  std::string start_locked(Clock::time_point now, const std::string& cause) REQUIRES(mutex_);

  const std::chrono::milliseconds length_;
  mutable common::Mutex mutex_;
  int failures_in_a_row_ GUARDED_BY(mutex_) = 0;
  std::optional<Clock::time_point> began_ GUARDED_BY(mutex_);  // of the last cool-down
};

}  // namespace nurvex::embedding
