#include "common/freed_memory.hpp"

#include <malloc.h>

namespace nurvex::common {

void give_back_freed_memory() { ::malloc_trim(0); }

void share_allocator_arenas() {
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace nurvex::common
