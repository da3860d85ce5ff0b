#pragma once
// Standard output of the host's commands. A write there can fail (a full disk, a closed pipe);
// the command must then fail too instead of reporting success.
#include <string_view>

namespace nurvex::host {

// Writes text to standard output; a failure is remembered for finish_standard_output.
void write_standard_output(std::string_view text);

// Flushes standard output. Returns status when every write reached it; otherwise writes
// "nurvex: cannot write to standard output: <reason>" to standard error and returns 1.
int finish_standard_output(int status);

}  // namespace nurvex::host
