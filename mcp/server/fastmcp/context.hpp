#pragma once
// What a tool sees of the request it serves: its id, a way to report progress and to log to
// the client, and whether the client cancelled it.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "mcp/types.hpp"

namespace nurvex::mcp::server::fastmcp {

// Sends one notification (method and params) to the client.
using NotificationSender = std::function<void(std::string_view method, types::Json params)>;

class Context {
 public:
  // A context that belongs to no client request: progress and log messages go nowhere.
  Context();
  // progress_token is null when the client asked for no progress; log messages below
  // log_level are not sent, and none at all without a level.
  Context(types::Json request_id, types::Json progress_token, NotificationSender send,
          std::shared_ptr<const std::atomic<bool>> cancelled,
          std::optional<types::LoggingLevel> log_level = types::LoggingLevel::Debug);

  const types::Json& request_id() const { return request_id_; }

  // Sends notifications/progress with the client's token; nothing when it gave none.
  // progress should grow from one report to the next; total and message are optional.
  void report_progress(double progress, std::optional<double> total = std::nullopt,
                       std::string_view message = {}) const;

  // Sends notifications/message to the client (what it shows in its log).
  void log(types::LoggingLevel level, std::string_view message, std::string_view logger = {}) const;
  void debug(std::string_view message) const { log(types::LoggingLevel::Debug, message); }
  void info(std::string_view message) const { log(types::LoggingLevel::Info, message); }
  void warning(std::string_view message) const { log(types::LoggingLevel::Warning, message); }
  void error(std::string_view message) const { log(types::LoggingLevel::Error, message); }

  // True once the client sent notifications/cancelled for this request; a long tool may stop
  // early then. Its answer is not sent either way.
  bool is_cancelled() const;

 private:
  types::Json request_id_;
  types::Json progress_token_;
  NotificationSender send_;
  std::shared_ptr<const std::atomic<bool>> cancelled_;
  std::optional<types::LoggingLevel> log_level_;
};

}  // namespace nurvex::mcp::server::fastmcp
