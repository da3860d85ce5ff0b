#include "coding/retrieval/vector_similarity.hpp"

#include <algorithm>
#include <cmath>

#include "common/compensated_sum.hpp"

namespace nurvex::coding::retrieval {

namespace {

constexpr std::size_t LANES = 8;

double dot_product(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  common::CompensatedSum sum;
  for (std::size_t i = 0; i < n; ++i) sum.add(a[i] * b[i]);
  return sum.result();
}

}  // namespace

double magnitude(const std::vector<double>& values) {
  common::CompensatedSum sum;
  for (const double x : values) sum.add(x * x);
  const double m = std::sqrt(sum.result());
  return m == 0.0 ? 1.0 : m;
}

std::vector<double> dot_products(const std::vector<double>& query,
                                 const std::vector<const std::vector<double>*>& vectors) {
  std::vector<double> dots(vectors.size());
  const std::size_t n = query.size();
  // Vectors at least as long as the query go LANES at a time; the rest one by one.
  std::vector<std::size_t> full;
  for (std::size_t v = 0; v < vectors.size(); ++v) {
    if (vectors[v]->size() >= n) {
      full.push_back(v);
    } else {
      dots[v] = dot_product(query, *vectors[v]);
    }
  }
  std::size_t g = 0;
  for (; g + LANES <= full.size(); g += LANES) {
    const double* lane[LANES];
    for (std::size_t l = 0; l < LANES; ++l) lane[l] = vectors[full[g + l]]->data();
    common::CompensatedSum sums[LANES];
    for (std::size_t i = 0; i < n; ++i) {
      const double q = query[i];
      for (std::size_t l = 0; l < LANES; ++l) sums[l].add(q * lane[l][i]);
    }
    for (std::size_t l = 0; l < LANES; ++l) dots[full[g + l]] = sums[l].result();
  }
  for (; g < full.size(); ++g) dots[full[g]] = dot_product(query, *vectors[full[g]]);
  return dots;
}

}  // namespace nurvex::coding::retrieval
