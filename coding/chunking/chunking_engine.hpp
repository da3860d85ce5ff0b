#pragma once
// The base of the chunkers: hands out the chunker for a language and makes chunk records.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coding/models/code_chunk.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::chunking {

// Raised by the base chunk_file, which every chunker overrides; it has no message.
class NotImplementedError : public Error {
 public:
  NotImplementedError() : Error("") {}
};

class ChunkingEngine {
 public:
  virtual ~ChunkingEngine() = default;

  // A new PythonChunker for exactly "python" (letter case counts), a new TextChunker otherwise.
  static std::unique_ptr<ChunkingEngine> get_chunker(std::string_view language);

  // Splits the whole text of one file into chunks; file_path only names a whole-file chunk.
  // Overrides keep the same default argument.
  virtual std::vector<models::CodeChunk> chunk_file(std::string_view content,
                                                    std::string_view file_path = "") const;

  // One chunk record from a chunk's raw source text: the numbered content, hash_id and
  // token_count are derived here. `further` values follow the eight basic keys in the given
  // order; one named like a basic key makes the call throw InvalidInputError.
  static models::CodeChunk _create_chunk(std::string_view content, std::string chunk_type,
                                         std::string name, std::int64_t start_line,
                                         std::int64_t end_line, std::string language,
                                         models::NamedValues further = {});
};

}  // namespace nurvex::coding::chunking
