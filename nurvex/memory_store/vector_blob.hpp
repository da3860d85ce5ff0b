#pragma once
// A memory's embedding as a database value: its 64-bit floats, byte for byte.
#include <span>
#include <vector>

namespace nurvex::memory_store {

std::vector<unsigned char> encode_vector(const std::vector<double>& values);
// Empty when the bytes are not a whole number of floats.
std::vector<double> decode_vector(std::span<const unsigned char> bytes);

}  // namespace nurvex::memory_store
