#pragma once
// What an agent has stored of each file, read once before `nurvex index` walks the project:
// the content hash of its record and whether every chunk has a vector. A file whose hash is
// unchanged and whose chunks all have vectors needs no indexing; a chunk without a vector (the
// embedding service was unreachable) makes its file indexed again.
#include <string>
#include <unordered_map>

#include "coding/api/coding_api.hpp"

namespace nurvex::host {

class StoredFiles {
 public:
  StoredFiles(coding::api::CodingAPI& api, const std::string& agent);

  // Whether the file on disk still has the stored content hash, every chunk having a vector.
  // Reads only what the constructor loaded, so several threads may ask at once.
  bool unchanged(const std::string& path) const;
  // Whether the file is stored with a vector for every chunk.
  bool embedded(const std::string& path) const;

 private:
  std::unordered_map<std::string, std::string> hashes_;  // "" when it must be indexed again
};

}  // namespace nurvex::host
