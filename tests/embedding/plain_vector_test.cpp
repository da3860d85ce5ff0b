/*
 * Tests PlainVector and the helpers around it: compensated dot products and norms, refusal of
 * vectors of different lengths, division into a new vector, indexing and slicing with negative
 * positions, zeros of any requested size, ownership of the numbers, and building vectors from JSON
 * that must hold numbers only. They also check RemoteEmbeddingClient's single and batch cosine
 * similarity, where a zero vector on either side gives 0.
 */
#include "embedding/plain_vector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/errors.hpp"
#include "embedding/remote_embedding_client.hpp"

namespace nurvex::embedding {
namespace {

using Numbers = std::vector<double>;
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(PlainVectorTest, DotIsACompensatedSum) {
  struct Case {
    Numbers a, b;
    double expected;
  };
  // For {1e16, 1, -1e16}, a plain sum gives 1e16 + 1 = 1e16 in doubles and then 0, while
  // compensation carries the lost 1. With an infinite term the compensation would be INF - INF =
  // NaN, and the expected INF shows that it is left out.
  const Case cases[] = {
      {{1, 2, 3}, {4, 5, 6}, 32.0},
      {{}, {}, 0.0},                       // no pairs
      {{1e16, 1, -1e16}, {1, 1, 1}, 1.0},  // a naive sum loses the 1
      {{INF, 1}, {1, 1}, INF},             // a non-finite compensation is left out
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlainVector::dot(PlainVector(c.a), PlainVector(c.b)), c.expected);
  }
}

// Vectors of different lengths come from different models: no number compares them.
TEST(PlainVectorTest, DotOfVectorsOfDifferentLengthsIsRefused) {
  // The pairs include empty against non-empty. Both the raw dot product and cosine_similarity must
  // throw for each pair.
  for (const auto& [a, b] :
       {std::pair<Numbers, Numbers>{{1, 2, 3}, {4, 5}}, std::pair<Numbers, Numbers>{{}, {1, 2}},
        std::pair<Numbers, Numbers>{{1}, {}}}) {
    EXPECT_THROW(PlainVector::dot(PlainVector(a), PlainVector(b)), InvalidInputError);
    EXPECT_THROW(RemoteEmbeddingClient::cosine_similarity(create_vector(a), create_vector(b)),
                 InvalidInputError);
  }
  // One document of the wrong length is enough to refuse the whole batch.
  EXPECT_THROW(
      RemoteEmbeddingClient::batch_cosine_similarity(
          create_vector(Numbers{0, 0}), {create_vector(Numbers{1, 0}), create_vector(Numbers{1})}),
      InvalidInputError);
}

TEST(PlainVectorTest, NormIsCompensated) {
  EXPECT_EQ(PlainVector::norm(PlainVector({3, 4})), 5.0);
  // An empty vector has norm 0.
  EXPECT_EQ(PlainVector::norm(PlainVector({})), 0.0);
  // 10,000 squares of 1e-18 vanish next to 1.0 in a naive sum; compensated they add 1e-14.
  Numbers data{1.0};
  // The exact norm, sqrt(1 + 1e-14), is about 1 + 5e-15, which a double can hold above 1.0.
  // EXPECT_GT therefore fails if the small squares were lost.
  data.insert(data.end(), 10000, 1e-9);
  EXPECT_DOUBLE_EQ(PlainVector::norm(PlainVector(data)), std::sqrt(1.0 + 1e-14));
  EXPECT_GT(PlainVector::norm(PlainVector(data)), 1.0);
}

TEST(PlainVectorTest, DivisionMakesANewVector) {
  const PlainVector v({3, 4});
  // v / 5 returns a new vector and leaves v as it was. Dividing by zero throws instead of giving
  // infinities.
  const PlainVector half = v / 5;
  EXPECT_EQ(half.tolist(), (Numbers{0.6, 0.8}));
  EXPECT_EQ(v.tolist(), (Numbers{3, 4}));
  EXPECT_THROW(v / 0.0, InvalidInputError);
}

TEST(PlainVectorTest, PositionsCountFromTheEndWhenNegative) {
  const PlainVector v({10, 20, 30});
  EXPECT_EQ(v.at(0), 10);
  // For size 3, -1 is position 2 and -3 is position 0, while 3 and -4 fall outside.
  EXPECT_EQ(v.at(-1), 30);
  EXPECT_EQ(v.at(-3), 10);
  EXPECT_THROW(v.at(3), InvalidInputError);
  EXPECT_THROW(v.at(-4), InvalidInputError);
  // slice uses the same rule: (-2, -1) is the range [1, 2), which holds just 20, and nullopt runs
  // to the end.
  EXPECT_EQ(v.slice(1, std::nullopt), (Numbers{20, 30}));
  EXPECT_EQ(v.slice(-2, -1), (Numbers{20}));
}

TEST(PlainVectorTest, ZerosOfAnySize) {
  EXPECT_EQ(PlainVector::zeros(3).tolist(), (Numbers{0.0, 0.0, 0.0}));
  EXPECT_EQ(PlainVector::zeros(0).size(), 0u);
  // A negative size gives an empty vector, both from PlainVector::zeros and from zeros_vector.
  EXPECT_EQ(PlainVector::zeros(-2).size(), 0u);
  EXPECT_EQ(zeros_vector(-2)->size(), 0u);
}

TEST(PlainVectorTest, OwnsItsNumbersAndHandsOutItsOwnList) {
  Numbers source{1, 2, 3};
  const PlainVector v = PlainVector::from_list(source);
  // Changing source after from_list leaves v unchanged, so v does not share the caller's list.
  source[0] = 99;
  EXPECT_EQ(v.at(0), 1);
  // Two tolist calls return the same address, so tolist hands out a reference to the stored list.
  EXPECT_EQ(&v.tolist(), &v.tolist());
  EXPECT_EQ(PlainVector::zeros(768).shape()[0], 768u);
}

TEST(PlainVectorTest, StackVectorsGivesBackTheSameList) {
  const VectorBatch empty;
  // stack_vectors returns its argument itself, for an empty batch as for a full one.
  EXPECT_EQ(&stack_vectors(empty), &empty);
  const VectorBatch two{create_vector(Numbers{1}), create_vector(Numbers{2})};
  EXPECT_EQ(&stack_vectors(two), &two);
}

TEST(PlainVectorTest, CreateVectorFromJsonTakesNumbersOnly) {
  EXPECT_EQ(create_vector(common::Json::parse("[1, -2, 2.5]"))->tolist(), (Numbers{1, -2, 2.5}));
  EXPECT_EQ(create_vector(common::Json::array())->size(), 0u);
  // JSON's true and false are no numbers.
  for (const char* bad : {R"("abc")", R"([1, "a"])", "[null]", R"({"a": 1})", "[[1]]", "3",
                          "[true]", "[1, true, false, 2.5]"}) {
    // The bad inputs are a string, a mixed list, a null element, an object, a nested list, a bare
    // number and booleans.
    EXPECT_THROW(create_vector(common::Json::parse(bad)), InvalidInputError) << bad;
  }
}

TEST(CosineSimilarityTest, Pairs) {
  struct Case {
    Numbers a, b;
    double expected;
  };
  const Case cases[] = {
      {{1, 0}, {0, 1}, 0.0},  {{1, 0}, {2, 0}, 1.0}, {{1, 0}, {-3, 0}, -1.0},
      {{0, 0}, {1, 0}, 0.0},  {{1, 0}, {0, 0}, 0.0}, {{}, {}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteEmbeddingClient::cosine_similarity(create_vector(c.a), create_vector(c.b)),
              c.expected);
  }
}

TEST(CosineSimilarityTest, Batch) {
  const auto zero = create_vector(Numbers{0, 0});
  const auto query = create_vector(Numbers{1, 0});
  const VectorBatch docs{create_vector(Numbers{1, 0}), create_vector(Numbers{0, 0}),
                         create_vector(Numbers{0, 1})};
  EXPECT_TRUE(RemoteEmbeddingClient::batch_cosine_similarity(query, {}).empty());
  EXPECT_TRUE(RemoteEmbeddingClient::batch_cosine_similarity(zero, {}).empty());
  EXPECT_EQ(RemoteEmbeddingClient::batch_cosine_similarity(zero, docs), (Numbers{0, 0, 0}));
  EXPECT_EQ(RemoteEmbeddingClient::batch_cosine_similarity(query, docs), (Numbers{1, 0, 0}));
}

}  // namespace
}  // namespace nurvex::embedding
