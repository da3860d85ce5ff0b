#pragma once
// Python's built-in sum() over floats: Neumaier-compensated, terms taken in the order given.
#include <cmath>
#include <span>

namespace nurvex::common {

class CompensatedSum {
 public:
  void add(double x) {
    const double s = total_ + x;
    if (std::fabs(total_) >= std::fabs(x)) {
      compensation_ += (total_ - s) + x;
    } else {
      compensation_ += (x - s) + total_;
    }
    total_ = s;
  }

  double result() const {
    if (compensation_ != 0.0 && std::isfinite(compensation_)) return total_ + compensation_;
    return total_;
  }

 private:
  double total_ = 0.0;
  double compensation_ = 0.0;
};

// The Euclidean norm: the square root of the squares summed in order as above.
inline double euclidean_norm(std::span<const double> values) {
  CompensatedSum sum;
  for (const double x : values) sum.add(x * x);
  return std::sqrt(sum.result());
}

}  // namespace nurvex::common
