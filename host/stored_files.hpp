#pragma once
// What an agent has stored of each file, read once before `nurvex index` walks the project:
// the content hash of its record and whether every chunk has a vector. A file whose hash is
// unchanged needs no indexing, unless some chunk lacks a vector (the embedding service was
// unreachable) while a service is configured: then indexing it again gives it its vectors.
// A vector of another size than the service's vectors (the user switched models) counts as
// missing. Without a configured service, indexing again would store the same chunks, still
// without vectors, so an unchanged file is left alone. A file whose content hash the walk knows
// from an earlier run (see KnownFiles) is not read to tell.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "host/known_files.hpp"

namespace nurvex::host {

class StoredFiles {
 public:
  // `vectors_expected`: an embedding service is configured, so a file without vectors can get
  // them by being indexed again. `service_dimension`: the size of that service's vectors, when
  // known. `known`: what the walk learned of each file, to which the hashes read here are added.
  StoredFiles(coding::api::CodingAPI& api, const std::string& agent, bool vectors_expected,
              std::optional<long long> service_dimension = std::nullopt, KnownFiles* known = nullptr);

  // Whether the file on disk still has the stored content hash and needs no new vectors.
  // Reads only what the constructor loaded, so several threads may ask at once. A file that is
  // read for it (whether stored or not) has its hash learned.
  bool unchanged(const std::string& path) const;
  // The files of `files` that are not unchanged, in their order, told on several threads: in a
  // run where little changed that is most of its work. A file whose check fails is among them:
  // indexing it reports why.
  std::vector<std::string> changed(const std::vector<std::string>& files) const;
  // Whether the file is stored with a vector for every chunk.
  bool embedded(const std::string& path) const;

 private:
  struct Stored {
    std::string content_hash;
    bool embedded = true;
  };
  std::unordered_map<std::string, Stored> stored_;
  bool vectors_expected_;
  KnownFiles* known_;
};

}  // namespace nurvex::host
