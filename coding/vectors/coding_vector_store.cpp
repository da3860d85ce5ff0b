/*
 * Keeps each agent's chunk vectors in a vectors.json inside that agent's directory, read and
 * written through vector_files_, a journaled table keyed by file path. Reads take lock_, load an
 * immutable snapshot table and copy out what they return. Writes build a change function and pass
 * it through update or update_checked to write_change, which holds lock_ and, outside a batch, the
 * root write lock. update logs failures and returns false, whereas update_checked lets them
 * propagate. Between begin_batch and end_batch, changes are held and written by flush_locked when
 * the batch is due or when it ends.
 */
#include "coding/vectors/coding_vector_store.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "common/absolute_path.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/store_folders.hpp"

namespace nurvex::coding::vectors {

namespace fs = std::filesystem;

namespace {

const common::Logger logger("mirrane");

// Prefixed to every message this store logs.
constexpr const char* LOG_PREFIX = "[CodingVectorStore] ";

void ensure_directory(const fs::path& directory) {
  // A nonzero result from make_folder is an error code, reported through std::generic_category's
  // message inside an IoError.
  if (const int error = common::make_folder(directory, true)) {
    throw IoError("cannot create directory " + directory.string() + ": " +
                  std::generic_category().message(error));
  }
}

using Files = common::JournaledFiles<common::FloatListTable>;

// A vector file's table: from its mirror, else read from the file. A missing file reads as an
// empty table that stays valid while the file stays absent; a file that cannot be read or holds
// something else than vectors is logged and reads as empty.
Files::Opened read_vectors_file(const fs::path& path, const std::optional<common::FileIdentity>& identity) {
  // A file known to be absent reads as a fresh empty table without touching the disk.
  if (identity && *identity == common::ABSENT_FILE) {
    return {std::make_shared<common::FloatListTable>()};
  }
  try {
    // Thrown here so that an unidentifiable file takes the same log-and-empty path as a read
    // failure below.
    if (!identity) throw IoError("Cannot read " + path.string() + ": not a readable file");
    return {common::FloatListTable::from_file(path, *identity, common::FloatListRules{})};
  } catch (const std::bad_alloc&) {
    throw;  // memory ran out: the file may be sound, and setting it aside would lose it
  } catch (const std::exception& e) {
    logger.error(std::string(LOG_PREFIX) + "Failed to load vectors: " + e.what());
    // The raw file is read again only to set the damaged flag, which is true only when bytes were
    // read and json_text_holds_data accepts them.
    const common::ReadResult read = common::read_regular_file(path);
    const bool damaged = read.bytes && common::json_text_holds_data(*read.bytes);
    // Not held: every load reads (and logs) it again until a change replaces it.
    return {std::make_shared<common::FloatListTable>(), damaged, false};
  }
}

}  // namespace

// The root write lock file lives at the root itself, and vector_files_ asks
// write_lock_.unless_held() whenever it needs that lock.
CodingVectorStore::CodingVectorStore(
    std::string_view root_path, std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client)
    // The same absolute root as the coding context store's: ".." parts are kept, so both
    // stores reach one directory even when a symbolic link comes before them.
    : root_path_(common::absolute_path(root_path)),
      write_lock_(root_path_ / ".write.lock"),
      vector_files_(
          SIZE_MAX, common::FloatListTable::from_mirror, read_vectors_file,
          // Called under lock_, which every use of vector_files_ holds.
          [this]() NO_THREAD_SAFETY_ANALYSIS { return write_lock_.unless_held(); },
          common::LARGE_FILE_JOURNAL_POLICY, "mirrane") {
  // Nothing inside the root is followed through a link: it may come from elsewhere.
  common::add_store_folder(root_path_);
  // When no embedding client is handed in, a default one is made with its cache under the root's
  // .embedding_cache.
  const std::string cache_dir = (root_path_ / ".embedding_cache").string();
  embedding_client_ = embedding_client ? std::move(embedding_client)
                                       : embedding::get_embedding_client(cache_dir);
}

fs::path CodingVectorStore::_get_agent_path(std::string_view agent_id) const {
  const std::string directory = common::agent_directory_name(agent_id);
  // When agent_directory_name yields an empty name, the path is the agents folder itself.
  if (directory.empty()) return root_path_ / "agents";
  return root_path_ / "agents" / directory;
}

fs::path CodingVectorStore::_get_vectors_path(std::string_view agent_id) const {
  return _get_agent_path(agent_id) / "vectors.json";
}

VectorList CodingVectorStore::_to_list(const embedding::PlainVector& vector) {
  return vector.tolist();
}

// This overload returns a copy, so both overloads produce a VectorList the caller owns.
VectorList CodingVectorStore::_to_list(const VectorList& values) { return values; }

std::optional<common::RootWriteLock::Guard> CodingVectorStore::write_lock_locked() {
  // Inside a batch no guard is taken here; flush_locked takes the write lock itself when it
  // writes.
  if (batch_.active()) return std::nullopt;
  return write_lock_.hold();
}

bool CodingVectorStore::write_change(const fs::path& vectors_path, Files::Changer change) {
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  const bool changed = vector_files_.modify(vectors_path, std::move(change));
  flush_if_due_locked();
  return changed;
}

bool CodingVectorStore::update_checked(std::string_view agent_id, Files::Changer change) {
  const fs::path vectors_path = _get_vectors_path(agent_id);
  // A directory that cannot be created throws from either update variant, because this runs
  // outside update's try.
  ensure_directory(vectors_path.parent_path());
  return write_change(vectors_path, std::move(change));
}

bool CodingVectorStore::update(std::string_view agent_id, Files::Changer change) {
  const fs::path vectors_path = _get_vectors_path(agent_id);
  ensure_directory(vectors_path.parent_path());
  try {
    return write_change(vectors_path, std::move(change));
  } catch (const std::exception& e) {
    // Failures are swallowed after logging; callers see only false.
    logger.error(std::string(LOG_PREFIX) + "Failed to save vectors: " + e.what());
    return false;
  }
}

// The returned snapshot stays usable after lock_ is released, since later writes never change it.
VectorsSnapshot CodingVectorStore::_load_vectors(std::string_view agent_id) {
  const fs::path vectors_path = _get_vectors_path(agent_id);
  common::MutexLock guard(lock_);
  return vector_files_.load(vectors_path);
}

// A whole new table replaces the file's contents. A null vector throws before lock_ is taken, so
// nothing is written then, while write failures are only logged.
void CodingVectorStore::_save_vectors(std::string_view agent_id, const AgentVectors& vectors) {
  const fs::path vectors_path = _get_vectors_path(agent_id);
  ensure_directory(vectors_path.parent_path());
  auto table = std::make_shared<common::FloatListTable>();
  for (const auto& [hash_id, vector] : vectors) {
    if (!vector) throw InvalidInputError("no vector to save for " + hash_id);
    table->put(hash_id, common::FloatList::of(vector));
  }
  common::MutexLock guard(lock_);
  try {
    const auto write = write_lock_locked();
    vector_files_.replace(vectors_path, std::move(table));
    flush_if_due_locked();
  } catch (const std::exception& e) {
    logger.error(std::string(LOG_PREFIX) + "Failed to save vectors: " + e.what());
  }
}

StoredVector CodingVectorStore::add_vector(std::string_view agent_id, const std::string& hash_id,
                                           const std::string& text) {
  try {
    // The service call runs without the lock: it may take seconds.
    const embedding::EmbeddingResult embedded = embedding_client_->embed_checked(text);
    // The vector is converted before the ok check, and the check below discards it when the call
    // failed.
    auto stored = std::make_shared<const VectorList>(_to_list(*embedded.vector));
    // A failed call stands in as zeros; it is never kept as a result (a real all-zero reply is).
    if (!embedded.ok) {
      throw Error("the embedding service gave no vector");
    }
    // update returns false on a failed write, and the caller then gets nullptr instead of a vector
    // that was never stored.
    const bool written = update(agent_id, [hash_id, stored](common::FloatListTable& vectors) {
      vectors.put(hash_id, common::FloatList::of(stored));
      return true;
    });
    // A failed write was logged by the save and left nothing stored.
    return written ? stored : nullptr;
  } catch (const std::exception& e) {
    logger.error(std::string(LOG_PREFIX) + "Failed to add vector for " + hash_id + ": " +
                 e.what());
    return nullptr;
  }
}

void CodingVectorStore::add_vector_raw(std::string_view agent_id, const std::string& hash_id,
                                       const VectorList& vector) {
  auto stored = std::make_shared<const VectorList>(_to_list(vector));
  // The result of update is ignored here: a failed save is visible only in the log.
  update(agent_id, [hash_id, stored](common::FloatListTable& vectors) {
    vectors.put(hash_id, common::FloatList::of(stored));
    return true;
  });
}

void CodingVectorStore::add_vectors_raw(std::string_view agent_id,
                                        std::vector<std::pair<std::string, VectorList>> vectors) {
  std::vector<std::pair<std::string, StoredVector>> held;
  held.reserve(vectors.size());
  for (auto& [hash_id, vector] : vectors) {
    held.emplace_back(std::move(hash_id), std::make_shared<const VectorList>(std::move(vector)));
  }
  // Failures are logged and swallowed here, whereas add_held_vectors uses update_checked and lets
  // them propagate.
  put_vectors(agent_id, std::move(held), &CodingVectorStore::update);
}

void CodingVectorStore::add_held_vectors(
    std::string_view agent_id, std::vector<std::pair<std::string, StoredVector>> vectors) {
  put_vectors(agent_id, std::move(vectors), &CodingVectorStore::update_checked);
}

void CodingVectorStore::put_vectors(std::string_view agent_id,
                                    std::vector<std::pair<std::string, StoredVector>> vectors,
                                    Update update) {
  // An empty list returns before any directory is created or any lock is taken.
  if (vectors.empty()) return;
  // The list is shared, so every copy or rerun of the change function reads the same vectors
  // without copying them.
  auto added =
      std::make_shared<const std::vector<std::pair<std::string, StoredVector>>>(std::move(vectors));
  (this->*update)(agent_id, [added](common::FloatListTable& stored) {
    for (const auto& [hash_id, vector] : *added) stored.put(hash_id, common::FloatList::of(vector));
    return true;
  });
}

namespace {

StoredVector copy_of(const common::FloatList& list) {
  // The data is copied out of the table, so the returned vector does not depend on the snapshot
  // staying alive.
  return std::make_shared<const VectorList>(list.data, list.data + list.size);
}

}  // namespace

StoredVector CodingVectorStore::get_vector(std::string_view agent_id, const std::string& hash_id) {
  const VectorsSnapshot vectors = _load_vectors(agent_id);
  const std::optional<common::FloatList> found = vectors->find(hash_id);
  // nullptr when the id is not stored.
  return found ? copy_of(*found) : nullptr;
}

AgentVectors CodingVectorStore::get_vectors_batch(std::string_view agent_id,
                                                  const std::vector<std::string>& hash_ids) {
  const VectorsSnapshot vectors = _load_vectors(agent_id);
  AgentVectors found;
  for (const std::string& hash_id : hash_ids) {
    // Ids repeated in hash_ids are looked up once; ids not stored are left out, and results keep
    // first-request order.
    if (found.count(hash_id) != 0) continue;
    if (const std::optional<common::FloatList> list = vectors->find(hash_id)) {
      found.emplace(hash_id, copy_of(*list));
    }
  }
  return found;
}

bool CodingVectorStore::delete_vector(std::string_view agent_id, const std::string& hash_id) {
  // The snapshot check avoids a write for an unknown id; the change then erases again and reports
  // erase's own result.
  if (!_load_vectors(agent_id)->contains(hash_id)) return false;  // nothing to write
  return update(agent_id, [hash_id](common::FloatListTable& vectors) { return vectors.erase(hash_id); });
}

std::size_t CodingVectorStore::delete_vectors(std::string_view agent_id,
                                              const std::vector<std::string>& hash_ids) {
  return erase_vectors(agent_id, hash_ids, &CodingVectorStore::update);
}

std::size_t CodingVectorStore::delete_vectors_checked(std::string_view agent_id,
                                                      const std::vector<std::string>& hash_ids) {
  return erase_vectors(agent_id, hash_ids, &CodingVectorStore::update_checked);
}

std::size_t CodingVectorStore::erase_vectors(std::string_view agent_id,
                                             const std::vector<std::string>& hash_ids,
                                             Update update) {
  // Both an empty id list and ids none of which are stored return 0 without writing.
  if (hash_ids.empty()) return 0;
  const VectorsSnapshot current = _load_vectors(agent_id);
  bool any = false;
  for (const std::string& hash_id : hash_ids) any = any || current->contains(hash_id);
  if (!any) return 0;  // nothing to write
  // Counted by the change as it is first made (a batch may make it again later).
  auto deleted = std::make_shared<std::size_t>(0);
  const bool written =
      (this->*update)(agent_id, [hash_ids, deleted](common::FloatListTable& vectors) {
        *deleted = 0;
        // The count is reset on each run and incremented only for ids actually erased. Ids [a, b,
        // c] with only a and b stored give 2.
        for (const std::string& hash_id : hash_ids) *deleted += vectors.erase(hash_id) ? 1 : 0;
        return *deleted > 0;
      });
  // A failed write reports 0 even though the change had counted erasures.
  return written ? *deleted : 0;
}

std::size_t CodingVectorStore::delete_vectors_if(
    std::string_view agent_id, const std::function<bool(std::string_view)>& doomed) {
  // The snapshot only decides whether to write; the change recomputes matching names against the
  // table it is given.
  if (_load_vectors(agent_id)->names_where(doomed).empty()) return 0;  // nothing to write
  auto deleted = std::make_shared<std::size_t>(0);
  const bool written = update(agent_id, [doomed, deleted](common::FloatListTable& vectors) {
    *deleted = 0;
    for (const std::string& hash_id : vectors.names_where(doomed)) {
      *deleted += vectors.erase(hash_id) ? 1 : 0;
    }
    return *deleted > 0;
  });
  return written ? *deleted : 0;
}

void CodingVectorStore::clear_vectors(std::string_view agent_id) {
  const fs::path vectors_path = _get_vectors_path(agent_id);
  common::MutexLock guard(lock_);
  // This call neither checks a batch's schedule nor flushes.
  const auto write = write_lock_locked();
  // A file only: a directory standing there is an error, never deleted.
  common::remove_file(vectors_path);
  // Its journal and mirror go with it.
  vector_files_.remove_derived(vectors_path);
}

common::Json CodingVectorStore::get_stats(std::string_view agent_id) {
  const VectorsSnapshot vectors = _load_vectors(agent_id);
  std::size_t dimension = 0;
  // The dimension is taken from the first stored vector and is 0 when none are stored.
  if (const std::optional<common::FloatList> first = vectors->front()) dimension = first->size;
  common::Json stats = common::Json::object();
  stats["agent_id"] = std::string(agent_id);
  stats["vector_count"] = vectors->size();
  stats["dimension"] = dimension;
  return stats;
}

void CodingVectorStore::flush_locked() {
  const auto started = common::BatchClock::Clock::now();
  const common::RootWriteLock::Guard write = write_lock_.hold();
  try {
    vector_files_.flush();
  } catch (...) {
    // The batch is marked flushed even when the flush fails, so its clock restarts before the
    // error is rethrown.
    batch_.flushed(started);
    throw;
  }
  batch_.flushed(started);
}

void CodingVectorStore::flush_if_due_locked() {
  if (!batch_.active() || !batch_.due()) return;
  try {
    flush_locked();
  } catch (const std::exception& e) {
    // The error stops here; changes that are still held remain for a later flush.
    logger.error(std::string(LOG_PREFIX) + "Failed to save vectors: " + e.what());
  }
}

void CodingVectorStore::begin_batch(std::chrono::milliseconds flush_interval) {
  common::MutexLock guard(lock_);
  // The file table's batch starts only when batch_.begin reports it began one.
  if (batch_.begin(flush_interval)) vector_files_.begin_batch();
}

void CodingVectorStore::end_batch() {
  common::MutexLock guard(lock_);
  // Only when batch_.end reports an ending does end_batch_after_flush run a final flush_locked and
  // end the file table's batch.
  if (!batch_.end()) return;
  common::end_batch_after_flush([this]() REQUIRES(lock_) { flush_locked(); },
                                [this]() REQUIRES(lock_) { vector_files_.end_batch(); });
}

}  // namespace nurvex::coding::vectors
