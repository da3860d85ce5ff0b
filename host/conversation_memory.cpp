#include "host/conversation_memory.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "common/absolute_path.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/store_folders.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "host/cli.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"
#include "nurvex/vector_store/local_vector_store.hpp"

namespace nurvex::host {

namespace {

namespace fs = std::filesystem;
using memory_store::LocalMemoryStore;

// SQLite's companions of a write-ahead-logged database: they belong to that database alone.
constexpr const char* COMPANION_SUFFIXES[] = {"-wal", "-shm"};

// Moves the database and its companions out of the way under a "corrupt" name; gives the
// database's new path. Nothing is deleted: the database keeps a second name first.
fs::path keep_database_aside(const fs::path& database) {
  const fs::path kept = common::keep_damaged_file(database);
  for (const char* suffix : COMPANION_SUFFIXES) {
    const fs::path companion = database.string() + suffix;
    if (::rename(companion.c_str(), (kept.string() + suffix).c_str()) != 0 && errno != ENOENT) {
      throw IoError("cannot keep " + companion.string() + " beside " + kept.string());
    }
  }
  std::error_code failed;
  fs::remove(database, failed);
  if (failed)
    throw IoError("cannot move the damaged " + database.string() + " aside: " + failed.message());
  return kept;
}

std::unique_ptr<LocalMemoryStore> open_store(
    const std::string& data_root, const std::shared_ptr<embedding::RemoteEmbeddingClient>& client) {
  try {
    return std::make_unique<LocalMemoryStore>(data_root, client != nullptr, client);
  } catch (const CorruptFileError& error) {
    const fs::path database =
        fs::path(data_root.empty() ? "." : data_root) / memory_store::DATABASE_FILE_NAME;
    std::string reason =
        "the database " + database.string() + " is damaged (" + error.what() + "); ";
    try {
      reason += "it was kept as " + keep_database_aside(database).string() +
                " and a new, empty one is made on the next call";
    } catch (const IoError& keeping) {
      reason += keeping.what();
    }
    print_error("serve: " + reason);
    throw CorruptFileError(reason);
  }
}

}  // namespace

std::shared_ptr<ConversationServices> open_conversation_memory(const std::string& data_root,
                                                               const std::string& coding_root) {
  std::shared_ptr<embedding::RemoteEmbeddingClient> client;
  if (embedding::configured_api_url()) {
    // Its cache lies in the coding root, where nothing is followed through a link.
    common::add_store_folder(coding_root);
    client = embedding::get_embedding_client(
        (fs::path(common::absolute_path(coding_root)) / ".embedding_cache").string());
  }
  auto services = std::make_shared<ConversationServices>();
  services->manager = conversation::context::get_olvette(open_store(data_root, client));
  services->retriever = conversation::retrieval::get_retriever(
      std::make_shared<vector_store::LocalVectorStore>(data_root, client));
  return services;
}

}  // namespace nurvex::host
