/*
 * Picks the concrete chunker for a language and builds chunk records. A chunker's chunk_file
 * splits a file and makes each record through _create_chunk, which numbers the lines from
 * start_line, hashes the raw source and estimates tokens from the numbered text.
 */
#include "coding/chunking/chunking_engine.hpp"

#include "coding/chunking/chunk_format.hpp"
#include "coding/chunking/text_chunker.hpp"
#include "coding/models/file_language.hpp"

#include "coding/chunking/python_chunker.hpp"

namespace nurvex::coding::chunking {

std::unique_ptr<ChunkingEngine> ChunkingEngine::get_chunker(std::string_view language) {
  // An exact comparison: "Python" or "py" gets the TextChunker.
  if (language == models::FileLanguage::PYTHON) return std::make_unique<PythonChunker>();
  return std::make_unique<TextChunker>();
}

std::vector<models::CodeChunk> ChunkingEngine::chunk_file(std::string_view,
                                                          std::string_view) const {
  throw NotImplementedError();
}

models::CodeChunk ChunkingEngine::_create_chunk(std::string_view content, std::string chunk_type,
                                                std::string name, std::int64_t start_line,
                                                std::int64_t end_line, std::string language,
                                                models::NamedValues further) {
  // The line count of content is not checked against end_line; both line numbers are stored as
  // given.
  std::string numbered = numbered_content(split_source_lines(content), start_line);
  const std::int64_t token_count = chunk_token_count(numbered);
  models::NamedValues values;
  // Room is reserved for the eight basic keys plus the further values, which are appended in their
  // given order.
  values.reserve(8 + further.size());
  // hash_id uses the raw content while content holds the numbered form, so each is derived from
  // the same source separately.
  values.emplace_back("hash_id", chunk_hash_id(content));
  values.emplace_back("content", std::move(numbered));
  values.emplace_back("type", std::move(chunk_type));
  values.emplace_back("name", std::move(name));
  values.emplace_back("start_line", start_line);
  values.emplace_back("end_line", end_line);
  values.emplace_back("language", std::move(language));
  values.emplace_back("token_count", token_count);
  for (auto& value : further) values.push_back(std::move(value));
  return models::CodeChunk(std::move(values));
}

}  // namespace nurvex::coding::chunking
