#pragma once
// Per-agent chunk vectors of the coding half: agents/<safe agent id>/vectors.json under the
// coding root maps each chunk's hash_id to its embedding vector. The store reads each vectors
// file through its mirror and journal (common/journaled_files.hpp): opening one maps the mirror
// instead of parsing millions of floats, and a change appends to the journal instead of
// rewriting the file; what is held is checked against the files before each use (another store or
// process may have changed them). It also holds the embedding client the coding half uses.
//
// Several writers share a root as the coding context store describes: each change runs under
// the root's write lock (.write.lock), a damaged vectors.json is kept beside itself before it is
// written whole again, and write batches (common/write_batch.hpp) hold changes in memory until a
// flush.
//
// Thread safety: one lock per store (a plain mutex) spans each whole load-change-save, so
// concurrent writers never lose each other's vectors; helpers named *_locked run under it. Readers get immutable snapshots that later writes never touch.
// Files are replaced atomically (temporary file + rename).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coding/vectors/agent_vectors.hpp"
#include "common/file_lock.hpp"
#include "common/journaled_files.hpp"
#include "common/json.hpp"
#include "common/root_write_lock.hpp"
#include "common/thread_safety.hpp"
#include "common/write_batch.hpp"
#include "embedding/plain_vector.hpp"
#include "embedding/remote_embedding_client.hpp"

namespace nurvex::coding::vectors {

class CodingVectorStore : public common::BatchWriter {
 public:
  // Without a client the process-wide one is used, asked for with <root>/.embedding_cache.
  // Creates no directory and reads no file.
  explicit CodingVectorStore(
      std::string_view root_path = "./.nurvex_coding",
      std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client = nullptr);

  CodingVectorStore(const CodingVectorStore&) = delete;
  CodingVectorStore& operator=(const CodingVectorStore&) = delete;

  // The coding root, made absolute (common::absolute_path: ".." parts and links kept).
  const std::filesystem::path& root_path() const { return root_path_; }
  const std::shared_ptr<embedding::RemoteEmbeddingClient>& embedding_client() const {
    return embedding_client_;
  }

  // <root>/agents/<safe_agent_id>; the empty id names <root>/agents itself. Touch nothing.
  std::filesystem::path _get_agent_path(std::string_view agent_id) const;
  std::filesystem::path _get_vectors_path(std::string_view agent_id) const;

  // A new list of the vector's elements.
  static VectorList _to_list(const embedding::PlainVector& vector);
  static VectorList _to_list(const VectorList& values);

  // The agent's vectors. A missing file gives an empty snapshot, the same one for as long as the
  // file stays absent. An unreadable or corrupt file is logged and reads as empty.
  VectorsSnapshot _load_vectors(std::string_view agent_id);
  // Writes the whole mapping and makes it the in-memory copy. A failing write is logged and
  // leaves the in-memory copy as it was; a directory that cannot be made throws IoError, an
  // agent id too long for a directory name InvalidInputError.
  void _save_vectors(std::string_view agent_id, const AgentVectors& vectors);

  // Embeds text and stores the result. Returns the stored vector, or nullptr (logged) when
  // anything failed, including an embedding the service could not give.
  StoredVector add_vector(std::string_view agent_id, const std::string& hash_id,
                          const std::string& text);
  // Stores a copy of a vector computed elsewhere.
  void add_vector_raw(std::string_view agent_id, const std::string& hash_id,
                      const VectorList& vector);
  // Stores several vectors with one write; the file ends exactly as the same add_vector_raw
  // calls in this order would leave it. No vectors: nothing is read or written.
  void add_vectors_raw(std::string_view agent_id,
                       std::vector<std::pair<std::string, VectorList>> vectors);
  // The same for vectors already held elsewhere (they never change), stored without a copy,
  // for a caller that answers for the save: a failed write throws (IoError naming the file and
  // the cause) and stores nothing.
  void add_held_vectors(std::string_view agent_id,
                        std::vector<std::pair<std::string, StoredVector>> vectors);

  // The stored vector, or nullptr.
  StoredVector get_vector(std::string_view agent_id, const std::string& hash_id);
  // Each requested id that has a vector, in request order, once.
  AgentVectors get_vectors_batch(std::string_view agent_id,
                                 const std::vector<std::string>& hash_ids);

  // True when the vector was there and the file without it was written.
  bool delete_vector(std::string_view agent_id, const std::string& hash_id);
  // Number of vectors removed (0 when none was there or the write failed); one write at most.
  std::size_t delete_vectors(std::string_view agent_id, const std::vector<std::string>& hash_ids);
  // The same for a caller that answers for the save: a failed write throws (IoError naming the
  // file and the cause) and removes nothing.
  std::size_t delete_vectors_checked(std::string_view agent_id,
                                     const std::vector<std::string>& hash_ids);
  // Deletes the vectors whose ids the predicate names, judged on the vectors as they are on disk
  // under the root's write lock (what other writers stored meanwhile included), with one write
  // at most; nothing is locked or written when none of the vectors held now is named. Returns
  // how many went (0 when the write failed, which is logged). Not in a write batch, which would
  // keep the predicate past the call. The predicate is called on several threads at once.
  std::size_t delete_vectors_if(std::string_view agent_id,
                                const std::function<bool(std::string_view hash_id)>& doomed);
  // Deletes the agent's vectors file and forgets its in-memory copy. Throws IoError.
  void clear_vectors(std::string_view agent_id);

  // {"agent_id", "vector_count", "dimension" (length of the first vector, 0 when none)}.
  common::Json get_stats(std::string_view agent_id);

  // Write batches (see the coding context store).
  void begin_batch(std::chrono::milliseconds flush_interval) override;
  void end_batch() override;

 private:
  using Files = common::JournaledFiles<common::FloatListTable>;
  // Makes the change to the agent's vectors under the write lock and writes it (in a batch:
  // at the next flush). Returns whether a change was written or held; a failed write throws and
  // leaves what is held as it was.
  bool update_checked(std::string_view agent_id, Files::Changer change);
  // The same, with a failed write logged instead: returns false.
  bool update(std::string_view agent_id, Files::Changer change);
  bool write_change(const std::filesystem::path& vectors_path, Files::Changer change);
  using Update = bool (CodingVectorStore::*)(std::string_view, Files::Changer);
  void put_vectors(std::string_view agent_id,
                   std::vector<std::pair<std::string, StoredVector>> vectors, Update update);
  std::size_t erase_vectors(std::string_view agent_id, const std::vector<std::string>& hash_ids,
                            Update update);
  // The root's write lock; none inside a batch.
  std::optional<common::RootWriteLock::Guard> write_lock_locked() REQUIRES(lock_);
  void flush_locked() REQUIRES(lock_);
  void flush_if_due_locked() REQUIRES(lock_);

  std::filesystem::path root_path_;
  common::Mutex lock_;
  common::RootWriteLock write_lock_ GUARDED_BY(lock_);
  common::BatchClock batch_ GUARDED_BY(lock_);
  // Keyed by vectors file, so ids sharing a directory share one table.
  Files vector_files_ GUARDED_BY(lock_);
  std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client_;
};

}  // namespace nurvex::coding::vectors
