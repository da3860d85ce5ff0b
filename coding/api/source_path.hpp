#pragma once
// Which files an agent may have read from disk: a path comes from a language model, so it must
// not reach past the project through a symbolic link, nor into the kernel's view of the running
// process (its environment, memory, open files).
#include <string_view>

namespace nurvex::coding::api::detail {

// Throws InvalidInputError when the path passes through a symbolic link whose target lies
// outside the working folder, or names a file of /proc, /sys or /dev (as written or once every
// link is resolved). Other paths, relative or absolute, pass; whether a file is there is not
// looked at beyond the links.
void check_source_path(std::string_view file_path);

}  // namespace nurvex::coding::api::detail
