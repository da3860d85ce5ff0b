#pragma once
// Client of the remote embedding service: turns texts into unit-length vectors, keeps them in a
// per-text cache that can live in a file, and offers one process-wide instance.
//
// Configuration (each only when the setting is not given or empty; zero counts as no dimension):
//   endpoint   REMOTE_EMBEDDING_URL, EMBEDDING_API_URL, VELMORANT_API_URL, else DEFAULT_API_URL
//   bearer key EMBEDDING_API_KEY, VELMORANT_API_KEY, HF_TOKEN, else none
//   dimension  REMOTE_EMBEDDING_DIMENSION (a whole number from 1 to MAX_DIMENSION), else 768
// An endpoint holding "gradio_api" or "/call/" is spoken to in the Gradio call form, any other
// in the REST form.
//
// The cache file may be shared by clients of several processes: each save runs under a write
// lock (flock on embedding_cache.lock in the cache directory) and adds the entries this client
// made since its last save to what the file holds then (other clients' entries included), so
// none is lost; a damaged cache file is kept beside itself
// before it is replaced. The file is read through its mirror and journal
// (common/journaled_files.hpp): loading it maps the mirror instead of parsing every vector, and
// the saves at every CACHE_SAVE_STEP-th entry append the new entries to the journal instead of
// rewriting the file. In a write batch (common/write_batch.hpp) the cache is saved at the batch's
// interval and when it ends instead of at every CACHE_SAVE_STEP-th entry.
//
// Failures of the service never raise: the vector is then all zeros (of the current dimension)
// and one "[Embedding] " line goes to standard error. A reply whose numbers are not all finite,
// or are all zero, or are more than MAX_DIMENSION, is such a failure. A failed vector is never
// cached nor written to the cache file, and a cache entry that holds no usable vector is passed
// over, so the text is embedded again once the service is back.
//
// One vector size per process: the size of the service's first usable answer holds, so that no
// two vectors of different sizes (another model behind the endpoint) are ever compared. A later
// reply of another size is a failed call, and a cache entry of another size is passed over (the
// text is embedded again and its entry replaced). Until the service has answered, a cached
// vector is not taken on trust: the text is sent to the service, and the cached vector serves
// only when the service cannot answer (or is the built-in endpoint, which never does). Callers that
// must not keep a failed vector (the memory builder) use embed_checked / embed_batch_checked, whose
// results say whether each vector is real. After a request that timed out or could not connect, or
// a run of failed calls, the client sends nothing for the length of its time-out
// (service_cool_down.hpp): calls then fail at once, without a line each.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/ordered_map.h>

#include "embedding/http_client.hpp"
#include "common/file_identity.hpp"
#include "common/float_list_table.hpp"
#include "common/journaled_files.hpp"
#include "common/root_write_lock.hpp"
#include "common/thread_safety.hpp"
#include "common/write_batch.hpp"
#include "embedding/plain_vector.hpp"
#include "embedding/service_cool_down.hpp"
#include "embedding/worker_pool.hpp"

namespace nurvex::embedding {

// Constructor settings; any of them may be left out (designated initialisers, in this order).
struct ClientSettings {
  std::optional<std::string> api_url = std::nullopt;
  std::optional<std::string> api_key = std::nullopt;
  std::string model_name = "dense-embedding";
  std::optional<long long> dimension = std::nullopt;
  int timeout = 60;  // seconds: connect and idle limit of every request
  bool cache_embeddings = true;
  std::optional<std::string> cache_path = std::nullopt;  // cache directory; empty counts as none
};

// One embedding with its outcome. ok is false when the service call failed and vector is the
// zero vector that stands in for it; a vector served from the cache is always ok.
struct EmbeddingResult {
  Vector vector;
  bool ok = false;
};

class RemoteEmbeddingClient : public common::BatchWriter {
 public:
  // Nothing is ever sent to this host: it lies under the reserved .invalid domain.
  static constexpr const char* DEFAULT_API_URL =
      "https://embedding-service.nurvex.invalid/gradio_api/call/embed_dense";
  static constexpr long long DEFAULT_DIMENSION = 768;
  // The largest vector the client takes, from the service or REMOTE_EMBEDDING_DIMENSION: a
  // larger one is a mistake that would make every stored vector and failed call that large.
  static constexpr long long MAX_DIMENSION = 65536;
  static constexpr const char* CACHE_FILE_NAME = "embedding_cache.json";
  static constexpr const char* CACHE_LOCK_FILE_NAME = "embedding_cache.lock";
  // The cache file is rewritten each time the number of entries reaches a multiple of this.
  static constexpr std::size_t CACHE_SAVE_STEP = 100;

  // Resolves the settings (see above), loads the cache file when the cache directory exists and
  // writes the two start-up lines. Throws InvalidInputError for an invalid
  // REMOTE_EMBEDDING_DIMENSION. Never contacts the service.
  explicit RemoteEmbeddingClient(ClientSettings settings = {});
  RemoteEmbeddingClient(const RemoteEmbeddingClient&) = delete;
  RemoteEmbeddingClient& operator=(const RemoteEmbeddingClient&) = delete;

  // One text to one vector, through the cache. Never raises because the service failed.
  Vector embed(const std::string& text);
  EmbeddingResult embed_checked(const std::string& text);

  // Many texts on at most max_workers threads at once (the caller's and the client's kept
  // workers); one vector per text, in input order; an empty list for no texts. max_workers below 1 throws InvalidInputError. When an embedding raises,
  // the error of the first such text in input order reaches the caller.
  VectorBatch embed_batch(const std::vector<std::string>& texts, int max_workers = 10);
  std::vector<EmbeddingResult> embed_batch_checked(const std::vector<std::string>& texts,
                                                   int max_workers = 10);

  // Cosine similarity; 0.0 when either vector has norm 0. Not clamped.
  static double cosine_similarity(const Vector& vec1, const Vector& vec2);
  // One similarity per document, in order; all 0.0 for a zero query.
  static std::vector<double> batch_cosine_similarity(const Vector& query_vec,
                                                     const VectorBatch& doc_vecs);

  // Writes the cache file whole now (when there is a cache directory); failures are only logged.
  void save_cache();
  // Empties the cache and deletes the cache file. File-system errors throw IoError.
  void clear_cache();

  // First 16 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes.
  static std::string get_cache_key(std::string_view text);

  const std::string& api_url() const { return api_url_; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  const std::string& model_name() const { return model_name_; }
  // The configured size until the service's first usable answer, that answer's size after it.
  long long dimension() const { return dimension_.load(); }
  // The size of the service's first usable answer in this process, if it has answered.
  std::optional<long long> answered_dimension() const;
  // The same, first asking the service for one embedding (not cached) when it has not answered
  // yet. Nothing when it cannot tell: no service is configured, the service is being skipped, or
  // the call failed (one line, as any failed call).
  std::optional<long long> probe_dimension();
  int timeout() const { return timeout_; }
  bool cache_embeddings() const { return cache_embeddings_; }
  bool is_gradio() const { return is_gradio_; }
  const std::optional<std::filesystem::path>& cache_path() const { return cache_path_; }
  // Number of cached vectors.
  std::size_t cache_size() const;

  // Write batches: the cache file is written at the interval and when the batch ends.
  void begin_batch(std::chrono::milliseconds flush_interval) override;
  void end_batch() override;

 private:
  struct CallOutcome {
    Vector vector;
    bool ok;
    CallEnd end = CallEnd::Answered;
  };
  CallOutcome call_api(const std::string& text);
  CallOutcome call_gradio_api(const std::string& text, const HeaderList& headers);
  CallOutcome call_rest_api(const std::string& text, const HeaderList& headers);
  // call_api when the cool-down lets the call through (and noted how it ended); a failed
  // outcome, without a call or a line, while the service is skipped.
  CallOutcome call_unless_skipped(const std::string& text);
  Vector finalize_embedding(const common::Json& embedding_list);
  // Scales the vector to length 1. Throws InvalidInputError for a vector no search can use: not
  // finite, all zeros, longer than MAX_DIMENSION, or of another size than the first answer's
  // (whose size it becomes when it is the first).
  Vector normalise_embedding(Vector vector);
  Vector zero_vector() const;

  using CacheFiles = common::JournaledFiles<common::FloatListTable>;
  void open_cache_files_locked() REQUIRES(lock_);
  void load_cache() REQUIRES(lock_);
  std::size_t cache_size_locked() const REQUIRES(lock_);
  // Saves the entries added since the last save: appended to the cache file's journal, or (whole)
  // the file written whole. The entries other clients saved meanwhile are taken up.
  void save_cache_locked(bool whole = false) REQUIRES(lock_);
  // The cached vector of the key, or null.
  Vector cached_locked(const std::string& key) const REQUIRES(lock_);
  // Keeps a vector the service gave, unless the cache holds one of its size for the key.
  void cache_answer_locked(const std::string& key, const Vector& vector) REQUIRES(lock_);
  std::filesystem::path cache_file() const { return *cache_path_ / CACHE_FILE_NAME; }

  std::string api_url_;
  std::optional<std::string> api_key_;
  std::string model_name_;
  std::atomic<long long> dimension_;
  std::atomic<long long> answered_dimension_{0};  // 0 until the service's first usable answer
  int timeout_;
  bool cache_embeddings_;
  bool is_gradio_;
  bool never_sends_;  // the endpoint lies under the reserved .invalid domain
  std::optional<std::filesystem::path> cache_path_;
  mutable common::Mutex lock_;
  // The cache file as last loaded or saved, and the entries added since (in order), which
  // alone make the cache of a client without a cache directory.
  std::shared_ptr<const common::FloatListTable> saved_ GUARDED_BY(lock_);
  tsl::ordered_map<std::string, Vector> unsaved_ GUARDED_BY(lock_);
  std::optional<common::RootWriteLock> cache_lock_ GUARDED_BY(lock_);
  std::optional<CacheFiles> cache_files_ GUARDED_BY(lock_);
  common::BatchClock batch_ GUARDED_BY(lock_);
  bool batch_unsaved_ GUARDED_BY(lock_) = false;
  // As long as the time-out: a caller waits no longer for the service to be tried again than
  // one unanswered request would have made it wait.
  ServiceCoolDown cool_down_;
  // Last, so its threads are joined before anything they might touch is gone.
  WorkerPool batch_pool_;
};

// The endpoint that the environment names (REMOTE_EMBEDDING_URL, then EMBEDDING_API_URL, then
// VELMORANT_API_URL; empty ones skipped), or none: a client then speaks to DEFAULT_API_URL, which
// never answers, so every embedding fails.
std::optional<std::string> configured_api_url();

// The process-wide client, built on the first call with cache_path as its only setting (the
// rest from the environment); later calls return the same client whatever they pass.
// A failed construction (bad REMOTE_EMBEDDING_DIMENSION) throws and leaves no client behind.
std::shared_ptr<RemoteEmbeddingClient> get_embedding_client(
    const std::optional<std::string>& cache_path = std::nullopt);
// Drops the process-wide client (unsaved); holders keep using theirs.
void reset_embedding_client();

// Embeds through the given client, or the process-wide one (built without a cache directory).
Vector get_embedding(const std::string& text,
                     const std::shared_ptr<RemoteEmbeddingClient>& client = nullptr);
VectorBatch get_embeddings(const std::vector<std::string>& texts,
                           const std::shared_ptr<RemoteEmbeddingClient>& client = nullptr);

}  // namespace nurvex::embedding
