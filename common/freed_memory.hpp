#pragma once
// A process that lives for days (`nurvex serve`) frees most of what each call allocates, but
// the allocator keeps freed pages for reuse, and after calls of different shapes (a file
// written whole, a search over every chunk) those pages add up to far more than the process
// holds. Giving them back after a call keeps the process at what its content costs.

namespace nurvex::common {

// Returns the allocator's free pages to the system (they are mapped again when needed).
void give_back_freed_memory();

// Makes the threads of the process share two allocator arenas instead of one per thread: what a
// worker frees then serves the next call instead of staying in an arena of its own, and far
// less of it is kept. Blocks of 256 KiB and more (a file's text, a search's scores) are always
// mapped apart and given back when freed: the allocator otherwise raises that bound after each
// such block is freed, and later ones fill its heap with holes that calls of other shapes cannot
// use. For a process that lives long, not for bulk work; call it before the process starts
// threads.
void share_allocator_arenas();

}  // namespace nurvex::common
