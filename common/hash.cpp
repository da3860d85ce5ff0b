/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one pass or piece by piece
 * through a context owned by Sha256, and builds version 4 UUIDs from OpenSSL random bytes. Every
 * result is rendered by to_hex as lower-case hex, and any OpenSSL failure throws Error.
 */
#include "common/hash.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/errors.hpp"

namespace nurvex::common {

namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, so byte 0x3a becomes "3a".
    out += DIGITS[bytes[i] >> 4];
    out += DIGITS[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  // Sized for the largest EVP digest; `size` reports the bytes written, 32 for SHA-256, which
  // to_hex turns into 64 digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 computation failed");
  }
  return to_hex(digest.data(), size);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // Freed here because a throwing constructor gets no destructor call; this covers both a failed
    // allocation and a failed init.
    EVP_MD_CTX_free(context_);
    throw Error("SHA-256 computation failed");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
    throw Error("SHA-256 computation failed");
  }
}

std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &size) != 1) {
    throw Error("SHA-256 computation failed");
  }
  return to_hex(digest.data(), size);
}

std::string uuid4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw Error("no random bytes available for a UUID");
  }
  // Keeps the low nibble and forces the high one to 4, so hex digit 12 is always '4'.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10, so hex digit 16 is one of 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = to_hex(b.data(), b.size());
  // Splits the 32 digits into 8-4-4-4-12 groups, giving 36 characters.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace nurvex::common
