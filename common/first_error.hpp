#pragma once
// Work of several independent steps that must all be tried even when one fails (flushing each
// file of a batch): the first exception is kept and thrown once every step has run.
#include <exception>
#include <utility>

namespace nurvex::common {

class FirstError {
 public:
  template <typename Step>
  void run(Step&& step) {
    try {
      std::forward<Step>(step)();
    } catch (...) {
      if (!error_) error_ = std::current_exception();
    }
  }
  bool failed() const { return error_ != nullptr; }
  // Throws the first exception a step threw, if any.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

}  // namespace nurvex::common
