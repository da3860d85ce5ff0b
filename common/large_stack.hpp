#pragma once
// Work whose recursion may go deeper than the stack of the thread that asks for it (a worker's
// may be as small as 2 MiB): it runs on a thread of its own with a stack of the size it needs.
#include <cstddef>
#include <functional>

namespace nurvex::common {

// Runs work on a new thread whose stack holds `bytes`, and waits for it to end; what work throws
// is thrown here. Throws nurvex::Error when no such thread can be started (a process limit, an
// address-space limit): the work is then not done.
void run_on_large_stack(std::size_t bytes, const std::function<void()>& work);

}  // namespace nurvex::common
