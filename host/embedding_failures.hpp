#pragma once
// The embedding service's failed calls during a command, counted instead of written one line
// each: without a service, `nurvex index` would print one line per chunk. While an instance
// lives, the embedding module's failure lines come here, its line per batch is left out (the
// command shows its own progress), and its other lines pass on as before.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "common/log.hpp"

namespace nurvex::host {

class EmbeddingFailures {
 public:
  EmbeddingFailures();

  std::size_t count() const;
  // The first failure's line ("[Embedding] API URL error: ..."), empty without one.
  std::string first() const;

 private:
  struct Tally {
    mutable std::mutex mutex;
    std::size_t count = 0;
    std::string first;
  };
  std::shared_ptr<Tally> tally_;
  common::LogFilter filter_;
};

// The one warning for files stored without vectors: that the service cannot be reached (or
// that none is configured), how many files lack vectors, and that indexing again embeds them.
std::string files_without_vectors_warning(std::size_t files, const std::string& first_failure);

}  // namespace nurvex::host
