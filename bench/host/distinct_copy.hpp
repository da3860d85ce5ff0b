#pragma once
// A copy of a project whose chunks are its own. The store keeps one vector per distinct chunk,
// so plain copies of a project share every chunk and vector with the first copy: four of them
// make four times the files but the vectors of one. A real project four times the size has four
// times the distinct code; a comment naming the copy at the end of every chunk gives that.
#include <filesystem>
#include <string>

namespace nurvex::bench {

// Marks every text file below `folder` (symbolic links and binary files left alone): in a
// Python file, the last line of each chunk (its first when the last ends with a backslash) gets
// the comment "  # copy <copy_name>"; any other text file gets it as a line of its own at the
// end. The files stay valid Python, with the same lines.
void make_chunks_distinct(const std::filesystem::path& folder, const std::string& copy_name);

}  // namespace nurvex::bench
