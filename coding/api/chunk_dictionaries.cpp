/*
 * Opens a source file under the caller's read rules, reads its text and chunks it with the chunker
 * for the given language, returning each chunk's dictionary form in one JSON array.
 * open_source_file decides whether the file may be read, and source_file_path gives the path used
 * both for reading and for naming chunks. A default summary is filled in before each chunk is
 * appended.
 */
#include "coding/api/chunk_dictionaries.hpp"

#include <vector>

#include "coding/api/record_fields.hpp"
#include "coding/chunking/chunking_engine.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/python.hpp"

namespace nurvex::coding::api::detail {

using common::Json;

Json chunk_source_file(std::string_view file_path, const std::string& language,
                       SourceReads reads) {
  SourceFile source = open_source_file(file_path, reads);
  // A refusal throws with the path and the reason, so no partial array is ever returned.
  if (source.refusal) {
    throw InvalidInputError("refused \"" + std::string(file_path) + "\": " + *source.refusal);
  }
  // A whole-file chunk is named after the file read ("notes.md/" reads notes.md).
  const std::string read_path = source_file_path(file_path);
  const std::string text = common::read_source_text(source.file, read_path);
  const auto chunker = chunking::ChunkingEngine::get_chunker(language);
  Json chunks = Json::array();
  std::vector<models::CodeChunk> objects = chunker->chunk_file(text, read_path);
  // The chunk count is known in advance, so the array never regrows.
  chunks.get_ref<Json::array_t&>().reserve(objects.size());
  for (models::CodeChunk& chunk : objects) {
    // Moving lets to_dict take the chunk's contents; objects is not used after this loop.
    Json dict = std::move(chunk).to_dict();
    const Json* summary = find_member(dict, "summary");
    // A missing or falsy summary, such as an empty string, is replaced; a chunk without a name
    // gets "Code unit: unnamed".
    if (summary == nullptr || !common::truthy(*summary)) {
      const Json* name = find_member(dict, "name");
      dict["summary"] = "Code unit: " + (name == nullptr ? "unnamed" : common::text_form(*name));
    }
    chunks.push_back(std::move(dict));
  }
  return chunks;
}

}  // namespace nurvex::coding::api::detail
