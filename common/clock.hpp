#pragma once
// The clock of components whose texts carry the current time: the system clock in use, a
// fixed or stepping one in tests.
#include <functional>

#include "common/time.hpp"

namespace nurvex::common {

using Clock = std::function<TimePoint()>;

}  // namespace nurvex::common
