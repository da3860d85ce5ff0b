#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "coding/retrieval/vector_similarity.hpp"
#include "common/compensated_sum.hpp"

namespace nurvex::coding::retrieval {
namespace {

double one_sum(const std::vector<double>& a, const std::vector<double>& b) {
  common::CompensatedSum sum;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum.add(a[i] * b[i]);
  return sum.result();
}

TEST(DotProducts, SideBySideSumsEqualSumsTakenOneByOne) {
  std::mt19937 random(7);
  std::normal_distribution<double> value(0.0, 1e3);
  const std::vector<double> query = [&] {
    std::vector<double> v(97);
    for (double& x : v) x = value(random);
    return v;
  }();
  // Lengths around the query's, so that both paths are taken.
  std::vector<std::vector<double>> stored;
  for (const std::size_t length : {97, 97, 120, 3, 97, 0, 97, 97, 98, 96, 97}) {
    std::vector<double> v(length);
    for (double& x : v) x = value(random);
    stored.push_back(v);
  }
  std::vector<const std::vector<double>*> pointers;
  for (const auto& v : stored) pointers.push_back(&v);
  const std::vector<double> dots = dot_products(query, pointers);
  ASSERT_EQ(dots.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(dots[i], one_sum(query, stored[i])) << i;
}

TEST(Magnitude, IsOneForAZeroVector) {
  EXPECT_EQ(magnitude({3.0, 4.0}), 5.0);
  EXPECT_EQ(magnitude({0.0, 0.0}), 1.0);
  EXPECT_EQ(magnitude({}), 1.0);
}

}  // namespace
}  // namespace nurvex::coding::retrieval
