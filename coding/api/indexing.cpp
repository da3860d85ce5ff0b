// Indexing one source file, from supplied chunks or from disk.
#include <chrono>
#include <exception>
#include <string>

#include "coding/api/chunk_dictionaries.hpp"
#include "coding/api/coding_api.hpp"
#include "coding/api/error_result.hpp"
#include "coding/chunking/detect_language.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/python.hpp"

namespace nurvex::coding::api {

using detail::error_result;

// With chunks given, _ingest_file receives no owned pointer, so the builder reads them by const
// reference; without chunks the file is chunked from disk.
Json CodingAPI::index_file(std::string_view agent_id, std::string_view file_path,
                           const std::optional<Json>& chunks) {
  return _ingest_file(agent_id, file_path, chunks);
}

// The same object is passed as both the chunks to read and the chunks owned, so _ingest_file moves
// them into the builder.
Json CodingAPI::index_file(std::string_view agent_id, std::string_view file_path, Json&& chunks) {
  return _ingest_file(agent_id, file_path, &chunks, &chunks);
}

// Reindexing takes the same path as indexing, and nothing here tells the two apart.
Json CodingAPI::reindex_file(std::string_view agent_id, std::string_view file_path,
                             const std::optional<Json>& chunks) {
  return _ingest_file(agent_id, file_path, chunks);
}

Json CodingAPI::create_mem(std::string_view agent_id, std::string_view file_path,
                           const std::optional<Json>& chunks) {
  return index_file(agent_id, file_path, chunks);
}

Json CodingAPI::update_mem(std::string_view agent_id, std::string_view file_path,
                           const std::optional<Json>& chunks) {
  return reindex_file(agent_id, file_path, chunks);
}

Json CodingAPI::_ingest_file(std::string_view agent_id, std::string_view file_path,
                             const std::optional<Json>& chunks) {
  // A null owned pointer marks the caller's chunks as read-only.
  return _ingest_file(agent_id, file_path, chunks ? &*chunks : nullptr, nullptr);
}

Json CodingAPI::_ingest_file(std::string_view agent_id, std::string_view file_path,
                             const Json* chunks, Json* owned) {
  std::lock_guard guard(lock_);
  // The file the path names, read and stored under that name: "app.py/" is app.py, in Python.
  const std::string source = detail::source_file_path(file_path);
  const std::string language = chunking::detect_language(source);
  // Chunks made by auto-chunking; it stays null when chunks were given.
  Json made;
  if (!chunks) {
    // Existence is checked on the normalised source path, while the message quotes the path as
    // given.
    if (!common::path_exists(source)) {
      return error_result("File not found for auto-chunking: " + std::string(file_path));
    }
    try {
      // Exceptions from chunking become an error result; exceptions from the builder call below
      // are not caught and reach the caller.
      made = detail::chunk_source_file(file_path, language, source_reads_);
    } catch (const std::exception& e) {
      return error_result("Auto-chunking failed: " + error_message(e));
    }
  }
  // Chunks made here, or given up by the caller, move into the store.
  Json* movable = chunks ? owned : &made;

  // Only the builder call is timed; a call that raises records nothing.
  const auto before = std::chrono::steady_clock::now();
  Json result =
      movable ? builder_.process_file_chunks(agent_id, file_path, std::move(*movable), language)
              : builder_.process_file_chunks(agent_id, file_path, *chunks, language);
  const auto after = std::chrono::steady_clock::now();
  _record_perf("indexing", std::chrono::duration<double, std::milli>(after - before).count());
  return result;
}

// The token estimate is a quarter of the byte size, truncated: a 1003-byte file gives 250. A path
// with no size gives 0.
std::int64_t CodingAPI::_estimate_file_tokens(std::string_view file_path) {
  const auto size = common::path_size(file_path);
  if (!size) return 0;
  return static_cast<std::int64_t>(static_cast<double>(*size) * 0.25);
}

}  // namespace nurvex::coding::api
