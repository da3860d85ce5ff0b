#pragma once
// Whether a stored vector can stand for its chunk's embedding. A vector of another size than the
// embedding service's answers was made by another model (or by a service that misbehaved): no
// search can compare it with a query, so it counts as missing and the chunk is embedded again.
#include <cstddef>
#include <optional>

namespace nurvex::coding::vectors {

// `service_dimension`: the size of the service's vectors, when known; without it any non-empty
// vector serves, as nothing better can be had.
inline bool vector_fits(std::size_t size, std::optional<long long> service_dimension) {
  return size > 0 && (!service_dimension || static_cast<long long>(size) == *service_dimension);
}

}  // namespace nurvex::coding::vectors
