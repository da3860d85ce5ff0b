/*
 * Turns a tool's progress and log calls into notification params and hands them to the stored
 * sender. Each call first checks what it needs (a token, a sender, a level) and returns quietly
 * when something is missing.
 */
#include "mcp/server/fastmcp/context.hpp"

#include <utility>

namespace nurvex::mcp::server::fastmcp {

// Null id and token, an empty sender and no cancel flag: report_progress and log return early and
// is_cancelled is false.
Context::Context() : Context(nullptr, nullptr, {}, nullptr) {}

Context::Context(types::Json request_id, types::Json progress_token, NotificationSender send,
                 std::shared_ptr<const std::atomic<bool>> cancelled,
                 std::optional<types::LoggingLevel> log_level)
    : request_id_(std::move(request_id)),
      progress_token_(std::move(progress_token)),
      send_(std::move(send)),
      cancelled_(std::move(cancelled)),
      log_level_(log_level) {}

void Context::report_progress(double progress, std::optional<double> total,
                              std::string_view message) const {
  if (progress_token_.is_null() || !send_) return;
  types::Json params{{"progressToken", progress_token_}, {"progress", progress}};
  if (total) params["total"] = *total;
  if (!message.empty()) params["message"] = std::string(message);
  send_("notifications/progress", std::move(params));
}

void Context::log(types::LoggingLevel level, std::string_view message, std::string_view logger) const {
  // Levels compare by enum value, so with log_level Warning an info message is dropped and an
  // error sent.
  if (!send_ || !log_level_ || level < *log_level_) return;
  types::Json params{{"level", std::string(types::to_string(level))}};
  if (!logger.empty()) params["logger"] = std::string(logger);
  params["data"] = std::string(message);
  send_("notifications/message", std::move(params));
}

// A null flag, as the default context has, reads as not cancelled.
bool Context::is_cancelled() const { return cancelled_ && cancelled_->load(); }

}  // namespace nurvex::mcp::server::fastmcp
