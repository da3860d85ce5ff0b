#pragma once
// Lines of a source file as the benchmarks edit them: each keeps its own line break, so joining
// them gives the file's bytes back.
#include <string>
#include <vector>

namespace nurvex::bench {

// The lines of the bytes, each with its line break (the last may have none).
std::vector<std::string> split_lines(const std::string& bytes);

// Where a line's text ends: before its "\n" or "\r\n".
std::size_t text_end(const std::string& line);

// Whether the line ends with a backslash that continues it on the next one: a comment placed
// after it, or on a line of its own below it, would end the statement there.
bool continues(const std::string& line);

}  // namespace nurvex::bench
