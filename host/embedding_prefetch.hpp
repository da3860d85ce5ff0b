#pragma once
// Embeds the chunks of the files `nurvex index` is about to store, file by file in the order they
// are stored and a few files ahead of the thread that stores them: storing a file then finds its
// embeddings in the embedding client's cache instead of waiting for the service. The texts are
// those storing the files will embed (coding/builder/embedding_plan.hpp), so the service gets no
// call it would not get otherwise while it answers. Prefetching starts once the service has given
// an embedding (so without a service nothing changes) and stops for good at the first embedding
// the service fails to give; storing then embeds what is missing itself, as it always does.
// A client without a cache has nowhere to keep embeddings: files then pass through untouched.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "coding/builder/embedding_plan.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "embedding/worker_pool.hpp"
#include "host/look_ahead_chunker.hpp"

namespace nurvex::host {

class EmbeddingPrefetch {
 public:
  // Gives the next prepared file; what it throws reaches the caller for that file.
  using Source = std::function<PreparedFile()>;

  // Takes `files` files from source on its own thread, embedding each file's texts with
  // `parallel` calls at once, and keeps at most `files_ahead` files ready for next(). Without a
  // thread to be had, next() takes each file from the source itself.
  EmbeddingPrefetch(std::shared_ptr<embedding::RemoteEmbeddingClient> client,
                    coding::builder::EmbeddingPlan plan, std::size_t files, Source source,
                    std::size_t files_ahead = 4, std::size_t parallel = 10);
  // Stops once the file in hand is done; files not taken are dropped.
  ~EmbeddingPrefetch();
  EmbeddingPrefetch(const EmbeddingPrefetch&) = delete;
  EmbeddingPrefetch& operator=(const EmbeddingPrefetch&) = delete;

  // The next file, once its embeddings are in the cache (or it was let through).
  PreparedFile next();

 private:
  struct Outcome {
    PreparedFile file;
    std::exception_ptr error;
  };

  void work();
  bool service_answered() const;
  void embed(const PreparedFile& file);

  const std::shared_ptr<embedding::RemoteEmbeddingClient> client_;
  coding::builder::EmbeddingPlan plan_;  // used by the worker only
  const std::size_t files_;
  const Source source_;
  const std::size_t files_ahead_;
  const std::size_t parallel_;
  const std::size_t cache_size_at_start_;
  bool stopped_prefetching_ = false;  // worker only
  embedding::WorkerPool pool_;

  std::mutex mutex_;
  std::condition_variable ready_;  // a file was made ready
  std::condition_variable room_;   // the caller took one, or the worker must stop
  std::vector<std::optional<Outcome>> slots_;  // file n waits in slot n % files_ahead_
  std::size_t taken_ = 0;                      // files handed to the caller so far
  bool stopping_ = false;
  std::thread worker_;  // none when no thread could be started: files then pass through
};

}  // namespace nurvex::host
