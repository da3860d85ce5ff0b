#include "coding/retrieval/vector_similarity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/compensated_sum.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::retrieval {

namespace {

constexpr std::size_t LANES = 8;

// Four doubles side by side (GCC's vector extension): one register where the processor has
// 256-bit ones (AVX2), two of 128 bits elsewhere; the same operations on each lane either way.
using Quad = double __attribute__((vector_size(32)));
using QuadBits = std::int64_t __attribute__((vector_size(32)));
constexpr std::size_t QUADS = LANES / 4;

// Cleared, the sign bit leaves std::fabs of each lane.
constexpr std::int64_t ALL_BUT_SIGN = 0x7fffffffffffffff;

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

// On x86-64 built twice, for processors with AVX2 and for all others, the right one chosen when
// the library is loaded. AVX2 alone brings no fused multiply-add, so each product is rounded as
// before.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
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
    // CompensatedSum::add on four lanes per vector operation, its choice made by selection
    // rather than a branch: the same operations on the same values, so the same sums.
    const QuadBits all_but_sign = {ALL_BUT_SIGN, ALL_BUT_SIGN, ALL_BUT_SIGN, ALL_BUT_SIGN};
    Quad totals[QUADS] = {};
    Quad compensations[QUADS] = {};
    for (std::size_t i = 0; i < n; ++i) {
      const Quad q = {query[i], query[i], query[i], query[i]};
      for (std::size_t p = 0; p < QUADS; ++p) {
        const Quad x = q * Quad{lane[4 * p][i], lane[4 * p + 1][i], lane[4 * p + 2][i], lane[4 * p + 3][i]};
        const Quad total = totals[p];
        const Quad sum = total + x;
        const Quad lost_of_x = (total - sum) + x;
        const Quad lost_of_total = (x - sum) + total;
        const QuadBits total_size = reinterpret_cast<QuadBits>(total) & all_but_sign;
        const QuadBits x_size = reinterpret_cast<QuadBits>(x) & all_but_sign;
        compensations[p] += reinterpret_cast<Quad>(total_size) >= reinterpret_cast<Quad>(x_size)
                                ? lost_of_x
                                : lost_of_total;
        totals[p] = sum;
      }
    }
    for (std::size_t l = 0; l < LANES; ++l) {
      // As CompensatedSum::result.
      const double total = totals[l / 4][l % 4];
      const double c = compensations[l / 4][l % 4];
      dots[g + l] = c != 0.0 && std::isfinite(c) ? total + c : total;
    }
  }
  for (; g < vectors.size(); ++g) dots[g] = dot_product(query, vectors[g]);
  return dots;
}

}  // namespace nurvex::coding::retrieval
