#include "embedding/plain_vector.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "common/compensated_sum.hpp"
#include "common/errors.hpp"
#include "common/python.hpp"
#include "embedding/embedding_log.hpp"
#include "embedding/reply_parsing.hpp"

namespace nurvex::embedding {

namespace {

// JSON's true and false are no numbers: a list of them is no embedding. The message names the
// element's kind, never its text, which may be a whole reply.
double json_number(const common::Json& value, std::size_t position) {
  if (value.is_number()) return value.get<double>();
  throw InvalidInputError("vector element " + std::to_string(position) + " is not a number but " +
                          json_kind_text(value));
}

}  // namespace

// No array-maths library is linked into this build: the list form is in force. Said when the
// process first makes vectors, not when the library loads: a program that never makes one (the
// rules command, gorsley) says nothing, and the host's first start, which restarts itself at
// once, does not say it twice.
void announce_vector_form() {
  static const bool announced = [] {
    say("[Embedding] Array maths facility not available; using list-backed vectors");
    return true;
  }();
  (void)announced;
}

PlainVector::PlainVector(std::vector<double> data) : data_(std::move(data)) {}

double PlainVector::at(long long idx) const {
  const auto size = static_cast<long long>(data_.size());
  const long long pos = idx < 0 ? idx + size : idx;
  if (pos < 0 || pos >= size) {
    throw InvalidInputError("vector index out of range: " + std::to_string(idx));
  }
  return data_[static_cast<std::size_t>(pos)];
}

std::vector<double> PlainVector::slice(std::optional<long long> start,
                                       std::optional<long long> stop) const {
  return common::slice(data_, start, stop);
}

PlainVector PlainVector::operator/(double scalar) const {
  if (scalar == 0.0) throw InvalidInputError("vector division by zero");
  std::vector<double> out;
  out.reserve(data_.size());
  for (double x : data_) out.push_back(x / scalar);
  return PlainVector(std::move(out));
}

PlainVector PlainVector::zeros(long long size) {
  return PlainVector(std::vector<double>(size > 0 ? static_cast<std::size_t>(size) : 0, 0.0));
}

PlainVector PlainVector::from_list(const std::vector<double>& data) { return PlainVector(data); }

void require_same_size(const PlainVector& a, const PlainVector& b) {
  if (a.size() != b.size()) {
    throw InvalidInputError("vectors of different sizes (" + std::to_string(a.size()) + " and " +
                            std::to_string(b.size()) + ") cannot be compared");
  }
}

double PlainVector::dot(const PlainVector& a, const PlainVector& b) {
  require_same_size(a, b);
  const std::size_t n = a.data_.size();
  common::CompensatedSum sum;
  for (std::size_t i = 0; i < n; ++i) sum.add(a.data_[i] * b.data_[i]);
  return sum.result();
}

double PlainVector::norm(const PlainVector& v) {
  common::CompensatedSum sum;
  for (double x : v.data_) sum.add(x * x);
  return std::sqrt(sum.result());
}

Vector create_vector(std::vector<double> data) {
  announce_vector_form();
  return std::make_shared<const PlainVector>(std::move(data));
}

Vector create_vector(const common::Json& data) {
  announce_vector_form();
  if (!data.is_array()) {
    throw InvalidInputError("vector data is not a list but " + json_kind_text(data));
  }
  std::vector<double> numbers;
  numbers.reserve(data.size());
  for (const auto& element : data) numbers.push_back(json_number(element, numbers.size()));
  return std::make_shared<const PlainVector>(std::move(numbers));
}

Vector zeros_vector(long long size) {
  announce_vector_form();
  // Vectors never change: every zero vector of a size is the same one, so that a batch of
  // texts the service did not embed holds one, not one per text.
  static std::mutex mutex;
  static std::map<long long, Vector> made;
  std::lock_guard guard(mutex);
  Vector& zeros = made[size];
  if (!zeros) zeros = std::make_shared<const PlainVector>(PlainVector::zeros(size));
  return zeros;
}

double vector_norm(const Vector& v) { return PlainVector::norm(*v); }

double vector_dot(const Vector& a, const Vector& b) { return PlainVector::dot(*a, *b); }

const VectorBatch& stack_vectors(const VectorBatch& vectors) { return vectors; }

}  // namespace nurvex::embedding
