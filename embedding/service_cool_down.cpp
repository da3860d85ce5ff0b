#include "embedding/service_cool_down.hpp"

#include "common/time.hpp"
#include "embedding/embedding_log.hpp"

namespace nurvex::embedding {

bool ServiceCoolDown::active() const {
  common::MutexLock guard(mutex_);
  return active_locked(Clock::now());
}

bool ServiceCoolDown::active_locked(Clock::time_point now) const {
  return until_ && now < *until_;
}

void ServiceCoolDown::record(CallEnd end) {
  std::string line;
  {
    common::MutexLock guard(mutex_);
    const auto now = Clock::now();
    if (end == CallEnd::NotSent || active_locked(now)) return;
    if (end == CallEnd::Answered) {
      failures_in_a_row_ = 0;
    } else if (end == CallEnd::Unresponsive) {
      line = start_locked(now, "a request to it timed out or could not connect");
    } else if (++failures_in_a_row_ >= FAILURES_IN_A_ROW) {
      line = start_locked(now, std::to_string(failures_in_a_row_) + " calls in a row failed");
    }
  }
  // Said outside the lock: a log filter may take locks of its own.
  if (!line.empty()) say(line);
}

std::string ServiceCoolDown::start_locked(Clock::time_point now, const std::string& cause) {
  until_ = now + length_;
  failures_in_a_row_ = 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length_).count();
  return "[Embedding] Skipping the service until " +
         common::format_local(common::now() + length_, "%H:%M:%S") + " (" +
         std::to_string(seconds) + " s): " + cause;
}

}  // namespace nurvex::embedding
