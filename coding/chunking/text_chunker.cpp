#include "coding/chunking/text_chunker.hpp"

#include "coding/chunking/chunk_format.hpp"
#include "common/path_name.hpp"

namespace nurvex::coding::chunking {

std::vector<models::CodeChunk> TextChunker::chunk_file(std::string_view content,
                                                       std::string_view file_path) const {
  // The count of split source lines becomes the chunk's end line.
  const auto line_count = static_cast<std::int64_t>(split_source_lines(content).size());
  std::string name = file_path.empty() ? "unknown" : std::string(common::path_name(file_path));
  std::vector<models::CodeChunk> chunks;
  chunks.push_back(_create_chunk(content, "file", std::move(name), 1, line_count, "text"));
  return chunks;
}

}  // namespace nurvex::coding::chunking
