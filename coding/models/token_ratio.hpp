#pragma once

namespace nurvex::coding::models {

// Estimated tokens per character of chunk content: one token per four characters.
inline constexpr double TOKENS_PER_CHAR_RATIO = 0.25;

}  // namespace nurvex::coding::models
