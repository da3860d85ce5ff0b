#pragma once
// A message that quotes outside text (a service's reply, an error built from one) quotes at most
// a few hundred bytes of it: one broken reply must not write megabytes to standard error.
#include <cstddef>
#include <string>
#include <string_view>

namespace nurvex::common {

inline constexpr std::size_t EXCERPT_BYTES = 300;

// The text when it holds at most `limit` bytes; otherwise its first bytes up to the last whole
// UTF-8 sequence within `limit`, then "... (N bytes in all)".
std::string excerpt(std::string_view text, std::size_t limit = EXCERPT_BYTES);

}  // namespace nurvex::common
