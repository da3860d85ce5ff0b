#pragma once
// The embedding module's lines on standard error, each written whole ("[Embedding] ...").
#include <string_view>

#include "common/log.hpp"

namespace nurvex::embedding {

inline void say(std::string_view line) {
  static const common::Logger logger("embedding");
  logger.warning(line);
}

}  // namespace nurvex::embedding
