#pragma once
// A program may be started with standard input, output or error closed (service managers and
// some clients do so). The next file it opened would then get that descriptor, and what is meant
// for the stream (log lines, output) would be written into the file: a store file, a lock file.

namespace nurvex::host {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called first thing in main,
// before anything opens a file.
void open_closed_standard_descriptors();

}  // namespace nurvex::host
