/*
 * Each answer or leave_unanswered closes one open request under the mutex; the closing that brings
 * the count to zero sends the gathered array.
 */
#include "mcp/server/fastmcp/batch_answers.hpp"

#include <utility>

namespace nurvex::mcp::server::fastmcp {

void BatchAnswers::answer(types::Json answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
  close_one_locked();
}

void BatchAnswers::leave_unanswered() {
  std::lock_guard lock(mutex_);
  close_one_locked();
}

void BatchAnswers::close_one_locked() {
  // Closings beyond the count are ignored instead of wrapping open_ below zero.
  if (open_ == 0) return;
  if (--open_ == 0 && !answers_.empty()) writer_.send(answers_);
}

}  // namespace nurvex::mcp::server::fastmcp
