/*
 * Keeps the cool-down state behind one mutex: admit hands each call the moment it was let through,
 * record weighs how that call ended against the start of the last cool-down, and start_locked
 * restarts the window.
 */
#include "embedding/service_cool_down.hpp"

#include "common/time.hpp"
#include "embedding/embedding_log.hpp"

namespace nurvex::embedding {

std::optional<ServiceCoolDown::Clock::time_point> ServiceCoolDown::admit() const {
  common::MutexLock guard(mutex_);
  const auto now = Clock::now();
  // With a 30 s length begun at t, a call at t+10 s is refused and one at t+30 s is let through;
  // before any cool-down every call passes.
  if (began_ && now < *began_ + length_) return std::nullopt;
  return now;
}

void ServiceCoolDown::record(CallEnd end, Clock::time_point admitted) {
  std::string line;
  {
    common::MutexLock guard(mutex_);
    // Ends of calls admitted before the last cool-down began are dropped before the counter moves,
    // so the wave that started one cannot start another at once.
    if (end == CallEnd::NotSent || (began_ && admitted < *began_)) return;
    if (end == CallEnd::Answered) {
      failures_in_a_row_ = 0;
    } else if (end == CallEnd::Unresponsive) {
      line = start_locked(Clock::now(), "a request to it timed out or could not connect");
    } else if (++failures_in_a_row_ >= FAILURES_IN_A_ROW) {
      line =
          start_locked(Clock::now(), std::to_string(failures_in_a_row_) + " calls in a row failed");
    }
  }
  // Said outside the lock: a log filter may take locks of its own.
  if (!line.empty()) say(line);
}

std::string ServiceCoolDown::start_locked(Clock::time_point now, const std::string& cause) {
  began_ = now;
  failures_in_a_row_ = 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length_).count();
  return "[Embedding] Skipping the service until " +
         common::format_local(common::now() + length_, "%H:%M:%S") + " (" +
         std::to_string(seconds) + " s): " + cause;
}

}  // namespace nurvex::embedding
