/*
 * Walks every entry below the folder, skipping anything that is not a regular file and any file
 * with a NUL byte among its first host::BINARY_PROBE_BYTES. Python files get a comment on chosen
 * chunk lines and are rewritten whole; other text files get one appended line. The Python path
 * relies on split_lines keeping each line's break, so joining the lines gives back the original
 * bytes plus the comments.
 */
#include "distinct_copy.hpp"

#include <cstdint>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

#include "coding/chunking/chunking_engine.hpp"
#include "common/files.hpp"
#include "common/python.hpp"
#include "host/project_files.hpp"
#include "source_lines.hpp"

namespace nurvex::bench {

namespace {

namespace fs = std::filesystem;

void mark_python_file(const fs::path& path, std::string bytes, const std::string& comment) {
  std::vector<std::string> lines = split_lines(bytes);
  std::set<std::int64_t> marked;
  const auto chunker = coding::chunking::ChunkingEngine::get_chunker("python");
  for (const auto& chunk : chunker->chunk_file(common::decode_source_text(bytes), path.string())) {
    const common::Json record = chunk.to_dict();
    std::int64_t line = common::get_int(record, "end_line");
    // Chunk ends outside the file's lines are skipped, so the index below stays in range.
    if (line < 1 || line > static_cast<std::int64_t>(lines.size())) continue;
    if (continues(lines[line - 1])) line = common::get_int(record, "start_line");
    // A set, so a line that ends two chunks gets one comment, and the lines are visited in order.
    marked.insert(line);
  }
  for (const std::int64_t line : marked) {
    std::string& text = lines[line - 1];
    // Inserted at text_end, before any "\n" or "\r\n", so the line keeps its own break.
    text.insert(text_end(text), comment);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void make_chunks_distinct(const fs::path& folder, const std::string& copy_name) {
  // Other files get comment.substr(2), i.e. "# copy <name>" without the two leading spaces.
  const std::string comment = "  # copy " + copy_name;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.symlink_status().type() != fs::file_type::regular) continue;
    std::string bytes = common::read_file_bytes(entry.path());
    if (bytes.substr(0, host::BINARY_PROBE_BYTES).find('\0') != std::string::npos) continue;
    if (entry.path().extension() == ".py") {
      mark_python_file(entry.path(), std::move(bytes), comment);
    } else {
      std::ofstream(entry.path(), std::ios::binary | std::ios::app) << "\n"
                                                                    << comment.substr(2) << "\n";
    }
  }
}

}  // namespace nurvex::bench
