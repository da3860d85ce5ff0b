/*
 * Checks dot_products against a compensated sum taken vector by vector. Results must match
 * exactly, including the sign of zero, and must stay NaN where the reference is NaN. The inputs
 * cover random values, cancelling terms, signed zeros, infinities and overflow, spread over groups
 * of eight stored vectors and the leftovers after them. A stored vector of a different length must
 * make the whole call throw InvalidInputError, and magnitude must report 1 for a zero or empty
 * vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "coding/retrieval/vector_similarity.hpp"
#include "common/compensated_sum.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::retrieval {
namespace {

// Reference value: each product is fed in index order into one CompensatedSum, the sum the batched
// code must reproduce exactly; b is read over a's length.
double one_sum(const std::vector<double>& a, const std::vector<double>& b) {
  common::CompensatedSum sum;
  for (std::size_t i = 0; i < a.size(); ++i) sum.add(a[i] * b[i]);
  return sum.result();
}

TEST(DotProducts, SideBySideSumsEqualSumsTakenOneByOne) {
  // The fixed seed 7 makes each run draw the same 97-long query and the same stored vectors.
  std::mt19937 random(7);
  std::normal_distribution<double> value(0.0, 1e3);
  const std::vector<double> query = [&] {
    std::vector<double> v(97);
    for (double& x : v) x = value(random);
    return v;
  }();
  // Eleven vectors: one group of eight side by side, then three one by one.
  std::vector<std::vector<double>> stored;
  for (int n = 0; n < 11; ++n) {
    std::vector<double> v(query.size());
    for (double& x : v) x = value(random);
    stored.push_back(v);
  }
  const std::vector<std::span<const double>> pointers(stored.begin(), stored.end());
  const std::vector<double> dots = dot_products(query, pointers);
  ASSERT_EQ(dots.size(), stored.size());
  // EXPECT_EQ on doubles asks for the identical value, not a near one.
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(dots[i], one_sum(query, stored[i])) << i;
}

// Vectors of two models: no number compares them, not even over their common positions.
TEST(DotProducts, AVectorOfAnotherLengthIsRefused) {
  const std::vector<double> query = {1, 2, 3};
  for (const std::vector<double>& other :
       {std::vector<double>{4, 5}, std::vector<double>{4, 5, 6, 7}, std::vector<double>{}}) {
    // The first stored vector matches the query's length; the second alone is enough for the whole
    // call to throw, and that includes an empty vector.
    const std::vector<std::vector<double>> stored = {{1, 1, 1}, other};
    const std::vector<std::span<const double>> pointers(stored.begin(), stored.end());
    EXPECT_THROW(dot_products(query, pointers), InvalidInputError) << other.size();
  }
}

TEST(DotProducts, CancellationAndSpecialValuesSumAsOneByOne) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Large opposite terms such as 1e16 and -1e16 beside small products make a naive running sum
  // drop the small parts, so only a sum compensated the same way reproduces the reference.
  const std::vector<double> query = {1.0, 1e16, 1.0, -1e16, 3.0, 1e-300, 1.0, 1.0};
  // Sixteen vectors (two side-by-side groups) mixing both compensation cases, signed zeros,
  // infinities, NaN and values that overflow once multiplied.
  const std::vector<std::vector<double>> stored = {
      {1, 1, 1, 1, 1, 1, 1, 1},          {1e16, 1, -1e16, 1, 0.1, 1, 1e-16, 3},
      {-0.0, -0.0, -0.0, -0.0, 0, 0, 0, 0}, {inf, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, -inf, 1, inf, 1, 1, 1},      {nan, 0, 0, 0, 0, 0, 0, 0},
      {1e300, 1e300, 0, 0, 0, 0, 0, 0},   {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8},
      {-1, 1e-5, 1e5, -1e-5, 7, 1e308, -1e308, 2}, {3, -3, 3, -3, 3, -3, 3, -3},
      {1e-320, 1e-320, 1, 1, 1, 1, 1, 1}, {2, 0.5, 2, 0.5, 2, 0.5, 2, 0.5},
      {0, 0, 0, 0, 0, 0, 0, -1},          {1e15, 1e15, 1e15, 1e15, 1e15, 1e15, 1e15, 1e15},
      {-0.0, 1, -1, 0, 0, 0, 0, 0},       {5, 4, 3, 2, 1, 0, -1, -2},
  };
  const std::vector<std::span<const double>> pointers(stored.begin(), stored.end());
  const std::vector<double> dots = dot_products(query, pointers);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const double expected = one_sum(query, stored[i]);
    // NaN never equals itself, so a NaN reference only asks that the result is NaN too.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(dots[i])) << i;
    } else {
      EXPECT_EQ(dots[i], expected) << i;
      // -0.0 == 0.0 holds, so the sign bit is compared separately to catch a zero of the wrong
      // sign.
      EXPECT_EQ(std::signbit(dots[i]), std::signbit(expected)) << i;
    }
  }
}

TEST(Magnitude, IsOneForAZeroVector) {
  EXPECT_EQ(magnitude(std::vector<double>{3.0, 4.0}), 5.0);
  // A zero or empty vector reports 1, not 0, so dividing by its magnitude never divides by zero.
  EXPECT_EQ(magnitude(std::vector<double>{0.0, 0.0}), 1.0);
  EXPECT_EQ(magnitude(std::vector<double>{}), 1.0);
}

}  // namespace
}  // namespace nurvex::coding::retrieval
