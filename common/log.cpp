/*
 * Sends every Logger message through one process-wide sink guarded by a mutex, or to standard
 * error while none is set. LogFilter and LogCapture each swap in a sink that wraps or replaces the
 * one in force, and put the old one back when destroyed. Destroying them out of the reverse order
 * of their construction therefore restores the wrong sink.
 */
#include "common/log.hpp"

#include <mutex>
#include <utility>

#include "common/stderr_lines.hpp"
#include "common/text.hpp"

namespace nurvex::common {

namespace {

std::mutex sink_mutex;
LogSink current_sink;  // empty: standard error

void emit(LogLevel level, std::string_view logger, std::string_view message) {
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex);
    // The function is copied under the lock so that calling it below cannot race with set_log_sink
    // replacing it.
    sink = current_sink;
  }
  // Called outside the lock: a sink may log or swap sinks itself.
  if (sink) {
    sink(level, logger, message);
  } else {
    write_stderr_line(printable(message));
  }
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex);
  LogSink previous = std::move(current_sink);
  current_sink = std::move(sink);
  return previous;
}

void Logger::warning(std::string_view message) const { emit(LogLevel::Warning, name_, message); }

void Logger::error(std::string_view message) const { emit(LogLevel::Error, name_, message); }

LogFilter::LogFilter(Take take) {
  std::lock_guard lock(sink_mutex);
  // Copied, not moved: the wrapper keeps one copy to forward to, and previous_ keeps another to
  // restore on destruction.
  previous_ = current_sink;
  current_sink = [take = std::move(take), previous = previous_](
                     LogLevel level, std::string_view logger, std::string_view message) {
    if (take(level, logger, message)) return;
    if (previous) {
      previous(level, logger, message);
    } else {
      write_stderr_line(printable(message));
    }
  };
}

LogFilter::~LogFilter() { set_log_sink(std::move(previous_)); }

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  previous_ = set_log_sink([state = state_](LogLevel level, std::string_view logger,
                                            std::string_view message) {
    std::lock_guard lock(state->mutex);
    // Logger and message are copied into strings because the views a sink receives need not
    // outlive the call.
    state->entries.push_back({level, std::string(logger), std::string(message)});
  });
}

LogCapture::~LogCapture() { set_log_sink(std::move(previous_)); }

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  out.reserve(state_->entries.size());
  for (const auto& entry : state_->entries) out.push_back(entry.message);
  return out;
}

}  // namespace nurvex::common
