// Anchors the exception hierarchy's type information in one library.
#include "common/errors.hpp"

#include <new>

namespace nurvex {

std::string error_message(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
  return error.what();
}

}  // namespace nurvex
