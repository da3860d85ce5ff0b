#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's digest state

namespace nurvex::common {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// The same digest over bytes that arrive in pieces, in constant memory.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The digest of everything given so far, as 64 lower-case hex digits; ends the hashing.
  std::string hex_digest();

 private:
  ::evp_md_ctx_st* context_;
};

// A random (version 4) UUID as 36 lower-case characters with hyphens.
std::string uuid4();

}  // namespace nurvex::common
