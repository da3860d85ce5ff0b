#pragma once
#include "coding/chunking/chunking_engine.hpp"

namespace nurvex::coding::chunking {

// Every file that is not Python source: one chunk holding the whole file, however long.
class TextChunker : public ChunkingEngine {
 public:
  std::vector<models::CodeChunk> chunk_file(std::string_view content,
                                            std::string_view file_path = "") const override;
};

}  // namespace nurvex::coding::chunking
