#include "coding/vectors/coding_vector_store.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "coding/vectors/vectors_file.hpp"
#include "common/absolute_path.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"

namespace nurvex::coding::vectors {

namespace fs = std::filesystem;

namespace {

const common::Logger logger("mirrane");

constexpr const char* kLogPrefix = "[CodingVectorStore] ";

VectorsSnapshot empty_snapshot() { return std::make_shared<const AgentVectors>(); }

void ensure_directory(const fs::path& directory) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    throw IoError("cannot create directory " + directory.string() + ": " + ec.message());
  }
}

}  // namespace

CodingVectorStore::CodingVectorStore(
    std::string_view root_path, std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client)
    // The same absolute root as the coding context store's: ".." parts are kept, so both
    // stores reach one directory even when a symbolic link comes before them.
    : root_path_(common::absolute_path(root_path)) {
  const std::string cache_dir = (root_path_ / ".embedding_cache").string();
  embedding_client_ = embedding_client ? std::move(embedding_client)
                                       : embedding::get_embedding_client(cache_dir);
}

fs::path CodingVectorStore::_get_agent_path(std::string_view agent_id) const {
  const std::string directory = common::safe_agent_id(agent_id);
  if (directory.empty()) return root_path_ / "agents";
  return root_path_ / "agents" / directory;
}

fs::path CodingVectorStore::_get_vectors_path(std::string_view agent_id) const {
  return _get_agent_path(agent_id) / "vectors.json";
}

VectorList CodingVectorStore::_to_list(const embedding::PlainVector& vector) {
  return vector.tolist();
}

VectorList CodingVectorStore::_to_list(const VectorList& values) { return values; }

VectorsSnapshot CodingVectorStore::load_locked(const fs::path& vectors_path) {
  if (auto held = _vector_cache.find(vectors_path.string()); held != _vector_cache.end()) {
    return held->second;
  }
  std::error_code ec;
  const bool exists = fs::exists(vectors_path, ec);
  if (ec) throw IoError("cannot examine " + vectors_path.string() + ": " + ec.message());
  if (!exists) return empty_snapshot();

  VectorsSnapshot loaded;
  try {
    loaded = std::make_shared<const AgentVectors>(
        parse_vectors_file(common::read_file_bytes(vectors_path)));
  } catch (const std::exception& e) {
    logger.error(std::string(kLogPrefix) + "Failed to load vectors: " + e.what());
    return empty_snapshot();
  }
  _vector_cache[vectors_path.string()] = loaded;
  return loaded;
}

bool CodingVectorStore::save_locked(const fs::path& vectors_path, VectorsSnapshot vectors) {
  try {
    common::write_file_atomic(vectors_path, vectors_file_text(*vectors));
    _vector_cache[vectors_path.string()] = std::move(vectors);
    return true;
  } catch (const std::exception& e) {
    logger.error(std::string(kLogPrefix) + "Failed to save vectors: " + e.what());
    return false;
  }
}

template <typename Change>
bool CodingVectorStore::update(std::string_view agent_id, Change&& change) {
  const fs::path vectors_path = _get_vectors_path(agent_id);
  std::lock_guard guard(_lock);
  auto changed = std::make_shared<AgentVectors>(*load_locked(vectors_path));
  if (!change(*changed)) return false;
  ensure_directory(vectors_path.parent_path());
  return save_locked(vectors_path, std::move(changed));
}

VectorsSnapshot CodingVectorStore::_load_vectors(std::string_view agent_id) {
  const fs::path vectors_path = _get_vectors_path(agent_id);
  std::lock_guard guard(_lock);
  return load_locked(vectors_path);
}

void CodingVectorStore::_save_vectors(std::string_view agent_id, VectorsSnapshot vectors) {
  if (!vectors) throw InvalidInputError("no vectors to save");
  const fs::path vectors_path = _get_vectors_path(agent_id);
  ensure_directory(vectors_path.parent_path());
  std::lock_guard guard(_lock);
  save_locked(vectors_path, std::move(vectors));
}

StoredVector CodingVectorStore::add_vector(std::string_view agent_id, const std::string& hash_id,
                                           const std::string& text) {
  try {
    // The service call runs without the lock: it may take seconds.
    const embedding::EmbeddingResult embedded = embedding_client_->embed_checked(text);
    auto stored = std::make_shared<const VectorList>(_to_list(*embedded.vector));
    // A failed call stands in as zeros; it is never kept as a result (a real all-zero reply is).
    if (!embedded.ok) {
      throw Error("the embedding service gave no vector");
    }
    const bool written = update(agent_id, [&](AgentVectors& vectors) {
      vectors.insert_or_assign(hash_id, stored);
      return true;
    });
    // A failed write was logged by the save and left nothing stored.
    return written ? stored : nullptr;
  } catch (const std::exception& e) {
    logger.error(std::string(kLogPrefix) + "Failed to add vector for " + hash_id + ": " +
                 e.what());
    return nullptr;
  }
}

void CodingVectorStore::add_vector_raw(std::string_view agent_id, const std::string& hash_id,
                                       const VectorList& vector) {
  auto stored = std::make_shared<const VectorList>(_to_list(vector));
  update(agent_id, [&](AgentVectors& vectors) {
    vectors.insert_or_assign(hash_id, std::move(stored));
    return true;
  });
}

void CodingVectorStore::add_vectors_raw(std::string_view agent_id,
                                        std::vector<std::pair<std::string, VectorList>> vectors) {
  if (vectors.empty()) return;
  update(agent_id, [&](AgentVectors& stored) {
    for (auto& [hash_id, vector] : vectors) {
      stored.insert_or_assign(hash_id, std::make_shared<const VectorList>(std::move(vector)));
    }
    return true;
  });
}

StoredVector CodingVectorStore::get_vector(std::string_view agent_id, const std::string& hash_id) {
  const VectorsSnapshot vectors = _load_vectors(agent_id);
  const auto found = vectors->find(hash_id);
  return found == vectors->end() ? nullptr : found->second;
}

AgentVectors CodingVectorStore::get_vectors_batch(std::string_view agent_id,
                                                  const std::vector<std::string>& hash_ids) {
  const VectorsSnapshot vectors = _load_vectors(agent_id);
  AgentVectors found;
  for (const std::string& hash_id : hash_ids) {
    if (const auto it = vectors->find(hash_id); it != vectors->end()) {
      found.emplace(hash_id, it->second);
    }
  }
  return found;
}

bool CodingVectorStore::delete_vector(std::string_view agent_id, const std::string& hash_id) {
  return update(agent_id, [&](AgentVectors& vectors) { return vectors.erase(hash_id) > 0; });
}

std::size_t CodingVectorStore::delete_vectors(std::string_view agent_id,
                                              const std::vector<std::string>& hash_ids) {
  if (hash_ids.empty()) return 0;
  std::size_t deleted = 0;
  const bool written = update(agent_id, [&](AgentVectors& vectors) {
    for (const std::string& hash_id : hash_ids) deleted += vectors.erase(hash_id);
    return deleted > 0;
  });
  return written ? deleted : 0;
}

void CodingVectorStore::clear_vectors(std::string_view agent_id) {
  const fs::path vectors_path = _get_vectors_path(agent_id);
  std::lock_guard guard(_lock);
  std::error_code ec;
  const bool exists = fs::exists(vectors_path, ec);
  if (ec) throw IoError("cannot examine " + vectors_path.string() + ": " + ec.message());
  // unlink, not remove: a directory standing there is an error, never deleted.
  if (exists && ::unlink(vectors_path.c_str()) != 0) {
    throw IoError("cannot delete " + vectors_path.string() + ": " + std::strerror(errno));
  }
  _vector_cache.erase(vectors_path.string());
}

common::Json CodingVectorStore::get_stats(std::string_view agent_id) {
  const VectorsSnapshot vectors = _load_vectors(agent_id);
  std::size_t dimension = 0;
  if (!vectors->empty()) dimension = vectors->begin()->second->size();
  common::Json stats = common::Json::object();
  stats["agent_id"] = std::string(agent_id);
  stats["vector_count"] = vectors->size();
  stats["dimension"] = dimension;
  return stats;
}

}  // namespace nurvex::coding::vectors
