#pragma once
// The embedding module's lines on standard error, each written whole ("[Embedding] ...").
// They go through the logger named LOGGER_NAME (common/log.hpp): the lines of failed service
// calls at error level, every other line at warning level; the line of each batch goes through
// the logger named PROGRESS_LOGGER_NAME, so that a command with a progress display of its own can
// leave it out.
#include <string_view>

#include "common/log.hpp"

namespace nurvex::embedding {

inline constexpr const char* LOGGER_NAME = "embedding";
inline constexpr const char* PROGRESS_LOGGER_NAME = "embedding.progress";

inline const common::Logger& embedding_logger() {
  static const common::Logger logger(LOGGER_NAME);
  return logger;
}

inline void say(std::string_view line) { embedding_logger().warning(line); }

inline void say_progress(std::string_view line) {
  static const common::Logger logger(PROGRESS_LOGGER_NAME);
  logger.warning(line);
}

// A call to the service that gave no embedding, logged at error level so that a command can tell
// these lines from the others (nurvex index folds them into one warning).
inline void say_failure(std::string_view line) { embedding_logger().error(line); }

}  // namespace nurvex::embedding
