#include "coding/retrieval/vector_similarity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/compensated_sum.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::retrieval {

namespace {

constexpr std::size_t LANES = 8;

// Two doubles side by side in one register (GCC's vector extension; every x86-64 and ARM64
// processor has such registers).
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::int64_t __attribute__((vector_size(16)));
constexpr std::size_t PAIRS = LANES / 2;

// std::fabs of each lane: the sign bit cleared.
inline Pair absolute(Pair v) {
  constexpr std::int64_t ALL_BUT_SIGN = 0x7fffffffffffffff;
  const PairBits mask = {ALL_BUT_SIGN, ALL_BUT_SIGN};
  return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(v) & mask);
}

double dot_product(std::span<const double> a, std::span<const double> b) {
  common::CompensatedSum sum;
  for (std::size_t i = 0; i < a.size(); ++i) sum.add(a[i] * b[i]);
  return sum.result();
}

}  // namespace

double magnitude(std::span<const double> values) {
  const double m = common::euclidean_norm(values);
  return m == 0.0 ? 1.0 : m;
}

std::vector<double> dot_products(std::span<const double> query,
                                 const std::vector<std::span<const double>>& vectors) {
  const std::size_t n = query.size();
  for (const auto& vector : vectors) {
    if (vector.size() != n) {
      throw InvalidInputError("vectors of different sizes (" + std::to_string(n) + " and " +
                              std::to_string(vector.size()) + ") cannot be compared");
    }
  }
  std::vector<double> dots(vectors.size());
  // LANES vectors at a time; the rest one by one.
  std::size_t g = 0;
  for (; g + LANES <= vectors.size(); g += LANES) {
    const double* lane[LANES];
    for (std::size_t l = 0; l < LANES; ++l) lane[l] = vectors[g + l].data();
    // CompensatedSum::add on two lanes per vector operation, its choice made by selection
    // rather than a branch: the same operations on the same values, so the same sums.
    Pair totals[PAIRS] = {};
    Pair compensations[PAIRS] = {};
    for (std::size_t i = 0; i < n; ++i) {
      const Pair q = {query[i], query[i]};
      for (std::size_t p = 0; p < PAIRS; ++p) {
        const Pair x = q * Pair{lane[2 * p][i], lane[2 * p + 1][i]};
        const Pair total = totals[p];
        const Pair sum = total + x;
        const Pair lost_of_x = (total - sum) + x;
        const Pair lost_of_total = (x - sum) + total;
        compensations[p] += absolute(total) >= absolute(x) ? lost_of_x : lost_of_total;
        totals[p] = sum;
      }
    }
    for (std::size_t l = 0; l < LANES; ++l) {
      // As CompensatedSum::result.
      const double total = totals[l / 2][l % 2];
      const double c = compensations[l / 2][l % 2];
      dots[g + l] = c != 0.0 && std::isfinite(c) ? total + c : total;
    }
  }
  for (; g < vectors.size(); ++g) dots[g] = dot_product(query, vectors[g]);
  return dots;
}

}  // namespace nurvex::coding::retrieval
