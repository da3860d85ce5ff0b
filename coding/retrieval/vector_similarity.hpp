#pragma once
// The vector half of the search score.
#include <span>
#include <vector>

namespace nurvex::coding::retrieval {

// Square root of the sum of the squares, or 1.0 when that is 0.
double magnitude(std::span<const double> values);

// For each stored vector, which has the query's length, the sum of query[i] x vector[i], taken
// in position order as Python's sum does. Sums for several vectors advance side by side, which
// hides the adder's latency without changing any sum's order or result. Throws
// InvalidInputError for a vector of another length: no number compares vectors of two models.
std::vector<double> dot_products(std::span<const double> query,
                                 const std::vector<std::span<const double>>& vectors);

}  // namespace nurvex::coding::retrieval
