#pragma once
// Room kept back for the moment memory runs out (an address-space limit, a container's memory
// limit). An allocation that fails throws std::bad_alloc, and the unwinding that follows
// allocates too: a JSON value allocates while it is destroyed, and a destructor that throws ends
// the process. So an allocation that fails while an exception unwinds the stack, or in a handler
// of one, gets room from the reserve, a block at a time, and is tried again; any other fails as
// always. The operation fails with std::bad_alloc and the process goes on.

namespace nurvex::common {

// Sets aside the blocks of the reserve that are not held (an unwinding took them), and installs
// the handler that gives them back on first use. Cheap while the reserve is whole: called before
// each operation of a command or a server.
void hold_memory_reserve();

}  // namespace nurvex::common
