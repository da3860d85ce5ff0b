#pragma once
// Per-module named loggers. By default a message goes to standard error as the bare text made
// printable (common::printable) with one line ending (common/stderr_lines.hpp: written with one
// call so lines of different threads never interleave, and dropped rather than waited for once
// never_wait_for_stderr ran).
// Tests install a sink to capture what is logged.
#include <functional>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

namespace nurvex::common {

enum class LogLevel { Warning, Error };

using LogSink = std::function<void(LogLevel level, std::string_view logger, std::string_view message)>;

// Replaces the process-wide sink (an empty function restores standard error); returns the old one.
LogSink set_log_sink(LogSink sink);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  void warning(std::string_view message) const;
  void error(std::string_view message) const;

 private:
  std::string name_;
};

// RAII: while alive, every message for which `take` answers true goes to it alone; every other
// message reaches the sink in force before (standard error when none was set), which is restored
// on destruction. For a command that folds many lines of one kind into a summary of its own.
// `take` may be called from any thread that logs.
class LogFilter {
 public:
  using Take =
      std::function<bool(LogLevel level, std::string_view logger, std::string_view message)>;
  explicit LogFilter(Take take);
  ~LogFilter();
  LogFilter(const LogFilter&) = delete;
  LogFilter& operator=(const LogFilter&) = delete;

 private:
  LogSink previous_;
};

// RAII capture for tests: while alive, every logged message is collected here instead of
// reaching the previous sink, which is restored on destruction.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  struct Entry {
    LogLevel level;
    std::string logger;
    std::string message;
  };
  std::vector<Entry> entries() const;
  // The bare message texts, in the order they were logged.
  std::vector<std::string> messages() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LogSink previous_;
};

}  // namespace nurvex::common
