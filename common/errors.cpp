// Anchors the exception hierarchy's type information in one library.
#include "common/errors.hpp"
