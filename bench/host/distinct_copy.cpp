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

namespace nurvex::bench {

namespace {

namespace fs = std::filesystem;

// The lines of the bytes, each with its line break.
std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\n', start);
    const auto next = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, next - start));
    start = next;
  }
  return lines;
}

// Where a line's text ends: before its "\n" or "\r\n".
std::size_t text_end(const std::string& line) {
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  return end;
}

// A comment after a line continuation would end the statement there.
bool continues(const std::string& line) {
  const std::size_t end = text_end(line);
  return end > 0 && line[end - 1] == '\\';
}

void mark_python_file(const fs::path& path, std::string bytes, const std::string& comment) {
  std::vector<std::string> lines = split_lines(bytes);
  std::set<std::int64_t> marked;
  const auto chunker = coding::chunking::ChunkingEngine::get_chunker("python");
  for (const auto& chunk : chunker->chunk_file(common::decode_source_text(bytes), path.string())) {
    const common::Json record = chunk.to_dict();
    std::int64_t line = common::get_int(record, "end_line");
    if (line < 1 || line > static_cast<std::int64_t>(lines.size())) continue;
    if (continues(lines[line - 1])) line = common::get_int(record, "start_line");
    marked.insert(line);
  }
  for (const std::int64_t line : marked) {
    std::string& text = lines[line - 1];
    text.insert(text_end(text), comment);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void make_chunks_distinct(const fs::path& folder, const std::string& copy_name) {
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
