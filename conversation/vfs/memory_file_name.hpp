#pragma once
// The parts of a memory's file name, {created}_{id8}.json, that must survive the way back: reading
// takes the text after the name's last "_", cut before its first ".", as the id, and the path
// splits at every "/". An id8 holding "_", "." or "/" (an imported id may) would so name another
// memory or no file, and a creation time holding "/" would split the name. Those characters, and
// "%" itself, are written as %XX (%5F, %2E, %2F, %25); what the system makes (UUID ids, ISO times)
// holds none of them, so its names are unchanged.
#include <string>
#include <string_view>

namespace nurvex::conversation::vfs {

// The {id8} part of a memory's file name.
std::string memory_name_id(std::string_view id8);
// The {created} part: "/" and "%" written as %XX.
std::string name_safe_time(std::string_view created);
// The id that a memory's file name stands for: its key (memory_store::file_name_key) with every
// %XX read back as the byte it writes; any other "%" stays as it is.
std::string memory_id_of_name(std::string_view file_name);

}  // namespace nurvex::conversation::vfs
