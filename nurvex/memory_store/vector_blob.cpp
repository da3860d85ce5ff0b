#include "nurvex/memory_store/vector_blob.hpp"

#include <bit>
#include <cstring>

namespace nurvex::memory_store {

// The bytes are the machine's own; a database moved to a big-endian machine would need a
// conversion, which no supported platform needs.
static_assert(std::endian::native == std::endian::little);

std::vector<unsigned char> encode_vector(const std::vector<double>& values) {
  std::vector<unsigned char> bytes(values.size() * sizeof(double));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::vector<double> decode_vector(std::span<const unsigned char> bytes) {
  if (bytes.size() % sizeof(double) != 0) return {};
  std::vector<double> values(bytes.size() / sizeof(double));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

}  // namespace nurvex::memory_store
