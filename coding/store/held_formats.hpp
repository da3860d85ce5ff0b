#pragma once
// How the store reads and writes each kind of file it keeps in memory (common::HeldFiles):
// the writers hand the file's text to the sink as they make it.
#include <filesystem>
#include <string>

#include "coding/store/coding_context_store.hpp"
#include "common/files.hpp"
#include "common/text_sink.hpp"

namespace nurvex::coding::store::detail {

// index/global_index.json: missing, not JSON or not {symbol: [paths]} reads as empty. A valid
// index gets a mirror that says so (it holds nothing else).
common::JournaledFiles<SymbolIndexTable>::Opened read_index_file(
    const std::filesystem::path& path, const std::optional<common::FileIdentity>& identity);
// When the mirror says the version `identity` of the file is a valid index: a table that maps the
// file now and reads the index from it only when a reader asks for it (changes are journaled
// without it). Else nullptr.
std::shared_ptr<SymbolIndexTable> index_from_mirror(const std::filesystem::path& path,
                                                    const common::FileIdentity& identity);
// Writes the mirror that says this version of the file is a valid index.
void write_index_mirror(const std::filesystem::path& path, const common::FileIdentity& identity);
// The same on what common::read_regular_file gave for the path.
common::JournaledFiles<SymbolIndexTable>::Opened parse_index_file(const std::filesystem::path& path,
                                                                  const common::ReadResult& read);
void write_index_file(const SymbolIndex& index, const common::TextSink& sink);

// chunks.json: not UTF-8, not JSON or not an object reads as empty (damaged); an unreadable
// file is an IoError.
common::JournaledFiles<RegistryTable>::Opened read_chunks_file(
    const std::filesystem::path& path, const std::optional<common::FileIdentity>& identity);

// An agent's file contexts: a list of records; anything else is a CorruptFileError, an
// unreadable file an IoError. A missing file reads as no records.
common::JournaledFiles<RecordTable>::Opened read_records_file(
    const std::filesystem::path& path, const std::optional<common::FileIdentity>& identity);

// Agent data files: a list of records; anything else is a CorruptFileError.
common::HeldFiles<Json>::Parsed parse_agent_file(const std::filesystem::path& path,
                                                 const common::ReadResult& read);
void write_agent_file(const Json& records, const common::TextSink& sink);

}  // namespace nurvex::coding::store::detail
