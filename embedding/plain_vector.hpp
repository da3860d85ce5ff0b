#pragma once
// The embedding vector: a list of 64-bit floats that never changes once made, shared between
// the client's cache and every caller as std::shared_ptr<const PlainVector>.
//
// This build has no array-maths facility, so the list form is in force for the whole process
// (the module says so once on standard error, when the process first makes vectors). The five
// module functions below are the only ones that make, measure and stack vectors.
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/json.hpp"

namespace nurvex::embedding {

class PlainVector {
 public:
  // The vector owns its numbers: the argument is copied (or moved in), never shared.
  explicit PlainVector(std::vector<double> data);

  // Number of elements.
  std::size_t size() const { return data_.size(); }

  // Element at a position; a negative position counts from the end (-1 is the last).
  // Throws InvalidInputError for a position outside the vector.
  double at(long long idx) const;

  // Elements of data[start:stop] with Python's slice bounds, as a plain list.
  std::vector<double> slice(std::optional<long long> start,
                            std::optional<long long> stop = std::nullopt) const;

  // The vector's own list: the same object on every call. Read-only for everyone.
  const std::vector<double>& tolist() const { return data_; }

  // One-element shape holding the length.
  std::array<std::size_t, 1> shape() const { return {data_.size()}; }

  // A new vector of the elements divided by scalar. Throws InvalidInputError when scalar is 0.
  PlainVector operator/(double scalar) const;

  // size elements of 0.0; none when size is 0 or negative.
  static PlainVector zeros(long long size);
  static PlainVector from_list(const std::vector<double>& data);

  // Dot product (0 when both are empty) and Euclidean norm (0.0 when empty), both summed in
  // element order with Neumaier compensation. The dot product of vectors of different lengths
  // throws InvalidInputError: they come from different models, and no number compares them.
  static double dot(const PlainVector& a, const PlainVector& b);
  static double norm(const PlainVector& v);

 private:
  std::vector<double> data_;
};

// Throws InvalidInputError naming both lengths when they differ.
void require_same_size(const PlainVector& a, const PlainVector& b);

// The embedding vector as everybody holds it: immutable and shared.
using Vector = std::shared_ptr<const PlainVector>;
// The batch form: the list of vectors, in input order.
using VectorBatch = std::vector<Vector>;

// Writes the one line that says which form is in force, on the first call in the process;
// later calls do nothing. The functions that make vectors and the embedding client call it.
void announce_vector_form();

// Module functions, in the form in force (the list form).
Vector create_vector(std::vector<double> data);
// From a JSON array whose elements are all numbers. Throws InvalidInputError for anything else
// (not an array; an element that is null, text, true or false, or a nested value).
Vector create_vector(const common::Json& data);
Vector zeros_vector(long long size);
double vector_norm(const Vector& v);
// Whether a vector of this norm can serve a search: no NaN or infinity among its numbers (the
// norm would not be finite) and not all of them zero.
inline bool is_usable_norm(double norm) { return std::isfinite(norm) && norm > 0; }
double vector_dot(const Vector& a, const Vector& b);
// The list form stacks nothing: the very list it was given.
const VectorBatch& stack_vectors(const VectorBatch& vectors);

}  // namespace nurvex::embedding
