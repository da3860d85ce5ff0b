#pragma once
// Indexing a project holds a heap of a gigabyte and more and rewrites files of a hundred
// megabytes. In 4 KiB pages, faulting that memory in costs about a third of the run; with
// transparent huge pages it costs next to nothing. Most kernels give huge pages only to memory
// that asks for them ("madvise" mode), and the C library's allocator asks only when told so by
// its GLIBC_TUNABLES setting, which it reads once, as the program starts. So the program starts
// itself again with the setting added.
#include <optional>
#include <string>
#include <string_view>

namespace nurvex::host {

// The GLIBC_TUNABLES value to start again with: `current` (unset: nullptr) with the allocator's
// huge page setting added, when the kernel's mode (the text of
// /sys/kernel/mm/transparent_hugepage/enabled, the chosen one in brackets) gives huge pages only
// on request. Nothing when huge pages are given to all memory or to none, or when the setting is
// there already (a value the user chose stays).
std::optional<std::string> tunables_for_huge_pages(std::string_view kernel_mode, const char* current);

// Whether the command builds a large heap (indexing, a search over a whole store): only these
// are worth a second start, which costs as much as a start of the program (a server's
// handshake waits for it).
bool command_holds_large_heap(std::string_view command);

// Starts the program again (same arguments, same process) with that setting when one is needed;
// returns when none is, or when the program cannot be started again.
void restart_with_huge_pages(char** argv);

}  // namespace nurvex::host
