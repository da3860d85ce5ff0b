#pragma once
#include "coding/chunking/chunking_engine.hpp"

namespace nurvex::coding::chunking {

// Python source: one chunk per class, function and method, and statement-block chunks for the
// runs of other statements between them, at the top of the file and inside definition bodies.
// Text that does not parse, or holds no statement, gets the text chunker's whole-file chunk.
class PythonChunker : public ChunkingEngine {
 public:
  std::vector<models::CodeChunk> chunk_file(std::string_view content,
                                            std::string_view file_path = "") const override;
};

}  // namespace nurvex::coding::chunking
