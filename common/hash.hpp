#pragma once
#include <string>
#include <string_view>

namespace nurvex::common {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// A random (version 4) UUID as 36 lower-case characters with hyphens.
std::string uuid4();

}  // namespace nurvex::common
