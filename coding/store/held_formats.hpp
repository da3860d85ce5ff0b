#pragma once
// How the store reads and writes each kind of file it keeps in memory (common::HeldFiles).
#include <filesystem>
#include <string>

#include "coding/store/coding_context_store.hpp"
#include "common/files.hpp"

namespace nurvex::coding::store::detail {

// index/global_index.json: missing, not JSON or not {symbol: [paths]} reads as empty.
common::HeldFiles<SymbolIndex>::Parsed parse_index_file(const std::filesystem::path& path,
                                                        const common::ReadResult& read);
std::string index_file_text(const SymbolIndex& index);

// chunks.json: missing, not JSON or not an object reads as empty.
common::HeldFiles<ChunkRegistry>::Parsed parse_chunks_file(const std::filesystem::path& path,
                                                           const common::ReadResult& read);
std::string chunks_file_text(const ChunkRegistry& registry);

// Agent data files: a list of records; anything else is a CorruptFileError.
common::HeldFiles<Json>::Parsed parse_agent_file(const std::filesystem::path& path,
                                                 const common::ReadResult& read);
std::string agent_file_text(const Json& records);

}  // namespace nurvex::coding::store::detail
